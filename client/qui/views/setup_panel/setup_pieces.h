// What the settings pages share: section captions over a one-pixel rule,
// black labels, links in the pages' colours, and the page width.
//
// Thread-safety: the UI thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class QLabel;
class QWidget;
namespace qui {
class ButtonListener;
class CustomCheckbox;
class CustomLink;
}  // namespace qui

namespace setup_pieces {

// The pages' width and height (the panel's right part).
inline constexpr int kPageWidth = 632 - 119;
inline constexpr int kPageHeight = 455 - 41;

// A caption at (20, top) and the rule (RGB 218, 218, 218) below it across
// the page; answers the y of the section's first row.
int AddSection(QWidget* page, const std::u16string& caption, int top);
// A single-line black label.
QLabel* AddLabel(QWidget* page, const std::u16string& text);
// A link (RGB 0, 112, 175; RGB 255, 0, 132 under the mouse), not
// underlined.
qui::CustomLink* AddLink(QWidget* page,
                         const std::u16string& text,
                         std::function<void()> clicked);
// The text of string `id`, `chinese` without a pack.
std::u16string S(int id, std::u16string_view chinese);
// Reports the statistics event `event`.
void Report(const char* event);
// A check box of the kit with its default images, heard by `listener`.
qui::CustomCheckbox* AddCheck(QWidget* page,
                              qui::ButtonListener* listener,
                              const std::u16string& text);
// The decimal number of a text of digits (empty: 0; anything else stops
// the number where it stands).
int DigitsValue(const std::u16string& text);

}  // namespace setup_pieces
