// Conversions between the core's GBK texts and Qt's strings: the one place where the window
// turns bytes into QString and back. Any thread.
#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace ciku
{

QString to_qstring(std::string_view gbk);
std::string to_gbk(const QString& text);

// A file name chosen in a dialog as a path, and a path as a dialog's folder.
std::filesystem::path to_path(const QString& file);
QString path_to_qstring(const std::filesystem::path& path);

} // namespace ciku
