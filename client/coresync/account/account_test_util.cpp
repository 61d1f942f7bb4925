/*
 * Replaces the switcher's panels and selective-sync window with fakes that write requests as text
 * lines into one shared recorder. Constructing the recorder installs two factories, which reach it
 * through a static pointer because plain functions carry no state. The fakes register with the
 * recorder and leave it when closed, and its destructor deletes whatever remains.
 */
#include "client/coresync/account/account_test_util.h"

#include "client/coresync/account/user.h"

namespace client_test {

PanelRecorder* PanelRecorder::current = nullptr;

namespace {

SwitcherPanel* MakePanel(int id, SwitcherPanel*) {
  return new RecordingPanel(PanelRecorder::current, id);
}

SelSyncWindow* MakeWindow() {
  auto* w = new RecordingSelSyncWindow(PanelRecorder::current);
  PanelRecorder::current->window = w;
  return w;
}

}  // namespace

RecordingPanel::RecordingPanel(PanelRecorder* recorder, int id)
    : recorder_(recorder), id_(id) {
  recorder_->made.insert(this);
}

RecordingPanel::~RecordingPanel() {
  recorder_->made.erase(this);
}

void RecordingPanel::Bind(int page) {
  recorder_->log.push_back(std::to_string(id_) + " bind " +
                           std::to_string(page));
  // pages keeps the whole history and page only the latest: binding 1, then 101 leaves {1, 101}
  // and 101. The panel counts as open from its first bind, not from construction.
  recorder_->pages[id_].push_back(page);
  recorder_->page[id_] = page;
  recorder_->open[id_] = this;
}

void RecordingPanel::Refresh(int flags) {
  recorder_->log.push_back(std::to_string(id_) + " refresh " +
                           std::to_string(flags));
}

void RecordingPanel::ShowAt(int x, int y, bool centred) {
  x_ = x;
  y_ = y;
  recorder_->log.push_back(std::to_string(id_) + " show " + std::to_string(x) +
                           "," + std::to_string(y) + "," +
                           std::to_string(centred ? 1 : 0));
}

void RecordingPanel::ClosePanel() {
  recorder_->log.push_back(std::to_string(id_) + " close");
  // With the flag off the panel stays open and recorded, as if its close were still pending.
  if (!recorder_->close_reports_at_once)
    return;
  // Cleared before the observer is told, so entries it makes by reopening the same id survive.
  // Nothing may touch the panel after the delete below.
  recorder_->open.erase(id_);
  recorder_->page.erase(id_);
  if (observer_)
    observer_->OnPanelClosed(this);
  delete this;
}

void RecordingPanel::Activate() {
  recorder_->log.push_back(std::to_string(id_) + " activate");
}

void RecordingSelSyncWindow::Create(ClosedListener* l,
                                    SwitcherPanel* owner,
                                    const std::string& icon) {
  listener = l;
  recorder_->log.push_back(
      std::string("7 create owner=") +
      (owner ? std::to_string(static_cast<RecordingPanel*>(owner)->id())
             : "none") +
      " icon=" + icon);
}

void RecordingSelSyncWindow::Close(int result) {
  recorder_->log.push_back("7 close " + std::to_string(result));
  // Nulled before the listener runs, so a window it opens in reply stays recorded and the
  // recorder's destructor does not delete this one again.
  recorder_->window = nullptr;
  if (listener)
    listener->OnSelSyncWindowClosed(this);
  delete this;
}

void RecordingSelSyncWindow::ShowForeground() {
  recorder_->log.push_back("7 foreground");
}

void RecordingSelSyncWindow::Bind(const std::u16string&,
                                  std::shared_ptr<SelSyncFolderList> f) {
  folders = f;
  recorder_->log.push_back(std::string("7 bind ") +
                           (f ? std::to_string(f->size()) : "null"));
}

PanelRecorder::PanelRecorder() {
  EnsureApplication();
  current = this;
  SetPanelFactoriesForTesting(&MakePanel, &MakeWindow);
}

PanelRecorder::~PanelRecorder() {
  // Open or not (one the switcher forgot when it was made anew), each goes.
  const std::set<RecordingPanel*> left = made;
  // Each delete erases the panel from made, which would invalidate an iterator over made itself,
  // hence the copy.
  for (RecordingPanel* panel : left)
    delete panel;
  delete window;
  SetPanelFactoriesForTesting(nullptr, nullptr);
  current = nullptr;
}

RecordingPanel* PanelRecorder::Open(int id) const {
  auto it = open.find(id);
  return it == open.end() ? nullptr : it->second;
}

int PanelRecorder::Page(int id) const {
  auto it = page.find(id);
  return it == page.end() ? 0 : it->second;
}

}  // namespace client_test
