// The tool bar icons, drawn at start-up at 32 x 32 (the bar scales them down).
// Window thread only (QPixmap).
#pragma once

#include <QIcon>

namespace ciku
{

QIcon baidu_results_icon(); // a magnifying glass over a result page
QIcon rank_words_icon();    // a ranking: three bars of rising height
QIcon library_icon();       // a database drum
QIcon rank_history_icon();  // a line falling and rising over a grid
QIcon settings_icon();      // a gear

} // namespace ciku
