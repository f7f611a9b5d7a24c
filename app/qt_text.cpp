/*
 * Converts between the core's GBK byte strings, Qt strings and filesystem paths. Text that is pure
 * ASCII skips the GBK converter, and paths pass through Qt's local file-name encoding.
 */
#include "app/qt_text.h"

#include <QFile>

#include "text/charset.h"

namespace ciku
{

QString to_qstring(std::string_view gbk)
{
    if (gbk.empty())
        return {};
    // Any byte of 0x80 or above marks GBK multibyte text. Below that, Latin-1 and GBK decode
    // alike, so "2024" comes out the same either way.
    bool ascii = true;
    for (char c : gbk) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Most cells (numbers, addresses, dates) are ASCII; they skip the converter.
    if (ascii)
        return QString::fromLatin1(gbk.data(), static_cast<qsizetype>(gbk.size()));
    return QString::fromStdU16String(gbk_to_utf16(gbk));
}

std::string to_gbk(const QString& text)
{
    return utf16_to_gbk(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
}

std::filesystem::path to_path(const QString& file)
{
    return std::filesystem::path(QFile::encodeName(file).toStdString());
}

QString path_to_qstring(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

} // namespace ciku
