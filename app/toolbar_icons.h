// The tool bar icons, drawn at start-up at 32 x 32 (the bar scales them down), and the
// program's own icon (window, desktop menu) drawn at any size. Window thread only (QPixmap).
#pragma once

#include <QIcon>
#include <QImage>

namespace ciku
{

QIcon baidu_results_icon(); // a magnifying glass over a result page
QIcon rank_words_icon();    // a ranking: three bars of rising height
QIcon library_icon();       // a database drum
QIcon rank_history_icon();  // a line falling and rising over a grid
QIcon settings_icon();      // a gear

// The library's drum on a light tile with the search glass in front, size x size pixels.
QImage program_icon_image(int size);
// program_icon_image at the usual icon sizes.
QIcon program_icon();

} // namespace ciku
