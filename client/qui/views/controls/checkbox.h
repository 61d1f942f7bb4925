// The client's check box and radio button: text buttons with a 14 x 14 icon
// for the checked and the unchecked state in each button state, and one
// substring of the label that may be painted bold.
//
//   auto* box = new qui::CustomCheckbox(u"Start with the system", true);
//   box->SetListener(this);            // ButtonPressed after the flip
//   auto* a = new qui::CustomRadioButton(u"Fast", 3, true);
//   auto* b = new qui::CustomRadioButton(u"Small", 3, true);  // same group
//
// Thread-safety: the UI thread.
#pragma once

#include <QFont>
#include <QImage>

#include <string>
#include <utility>
#include <vector>

#include "client/qui/views/controls/buttons.h"

namespace qui {

class CustomCheckbox : public TextButton {
 public:
  static constexpr char kViewClassName[] = "CustomCheckbox";

  CustomCheckbox(const std::u16string& label, bool use_default_images);

  virtual void SetNormalIcon(const QImage& icon, bool checked);
  virtual void SetHotIcon(const QImage& icon, bool checked);
  virtual void SetPushedIcon(const QImage& icon, bool checked);
  virtual void SetDisabledIcon(const QImage& icon, bool checked);
  virtual void SetChecked(bool checked);
  // The icon for the current state and checked value.
  QImage GetImageToPaint() const override;
  void SetBoldText(const std::u16string& text);
  void SetMaxWidth(int width) { max_width_ = width; }
  void SetIgnoreMinimumSize(bool ignore) { ignore_minimum_size_ = ignore; }
  void SetIconOnRight(bool right) { icon_on_right_ = right; }

  bool checked() const { return checked_; }
  int icon_text_spacing() const { return kIconTextSpacing; }

  QSize GetPreferredSize() const override;
  const char* GetClassName() const override { return kViewClassName; }
  void NotifyClick() override;

  // Where the label is painted: the insets' rectangle less the icon and
  // the spacing.
  QRect GetTextBounds() const;
  // The label in painting order, split at the bold text: (text, bold).
  std::vector<std::pair<std::u16string, bool>> TextRuns() const;
  // Where the icon and the focus rectangle are painted (empty when none).
  QRect IconBounds() const;
  QRect FocusRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void OnPaintFocusBorder(QPainter* canvas) override;

  bool checked_ = false;

 private:
  static constexpr int kIconTextSpacing = 5;
  enum Slot { kSlotNormal, kSlotHot, kSlotPushed, kSlotDisabled };

  QImage icons_[4][2];
  bool has_[4] = {true, false, false, false};
  bool ignore_minimum_size_ = true;
  bool icon_on_right_ = false;
  int max_width_ = 0;
  std::u16string bold_text_;
  QFont bold_font_;
};

class CustomRadioButton : public CustomCheckbox {
 public:
  static constexpr char kViewClassName[] = "views/CustomRadioButton";

  CustomRadioButton(const std::u16string& label,
                    int group_id,
                    bool use_default_images);

  const char* GetClassName() const override { return kViewClassName; }
  bool IsGroupFocusTraversable() const { return false; }
  // The first checked radio button of `group` under the window's root.
  QWidget* GetSelectedViewForGroup(int group);
  void NotifyClick() override;
  void SetChecked(bool checked) override;

 protected:
  void focusInEvent(QFocusEvent* event) override;
};

}  // namespace qui
