#include "run/folders.h"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{
namespace
{

bool folder_exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Splits at "/", keeping empty pieces between separators and dropping one after the last.
std::vector<std::string> split_levels(const std::string& path)
{
    std::vector<std::string> pieces;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            if (begin < path.size())
                pieces.push_back(path.substr(begin));
            break;
        }
        pieces.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return pieces;
}

// 16 hex digits of the 64-bit FNV-1a hash of the bytes.
std::string name_hash(std::string_view bytes)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (size_t i = 16; i-- > 0; hash >>= 4)
        out[i] = digits[hash & 0xF];
    return out;
}

} // namespace

int make_folder_path(std::string& path)
{
    if (strip_blanks(path).empty())
        return -1;
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    if (folder_exists(path)) {
        path += '/';
        return 0;
    }

    // Every level from the first piece on is made when missing; an absolute path's first
    // piece is empty (the root) and is not a level of its own.
    const std::vector<std::string> pieces = split_levels(path);
    std::string level;
    size_t deepest_existing = 0; // 1-based level number of the deepest level found to exist
    std::string first_created;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            level += '/';
        level += pieces[i];
        if (level.empty())
            continue;
        if (folder_exists(level)) {
            deepest_existing = i + 1;
            continue;
        }
        std::error_code error;
        const bool made = std::filesystem::create_directory(level, error);
        // Not made without an error: someone else made it meanwhile, which is as good.
        if (error || (!made && !folder_exists(level))) {
            const size_t failing = i + 1;
            if (failing > 2 && deepest_existing > 0 && !first_created.empty())
                std::filesystem::remove_all(first_created, error);
            return -1;
        }
        if (made && first_created.empty())
            first_created = level;
    }
    path += '/';
    return 1;
}

std::optional<std::string> safe_file_name(std::string_view gbk_name, std::string_view suffix)
{
    std::string name = gbk_to_utf8(gbk_name);
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
            c = '_';
    }
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;

    constexpr size_t name_max = 255;
    if (suffix.size() >= name_max)
        return std::nullopt;
    const size_t room = name_max - suffix.size();
    if (name.size() > room) {
        // Titles that agree up to the cut would share one file: a cut name carries a hash of
        // the whole title, so different titles keep different files.
        const std::string tag = "~" + name_hash(gbk_name);
        if (room <= tag.size())
            return std::nullopt;
        size_t cut = room - tag.size();
        // Back up to the first byte of a UTF-8 character.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
        name += tag;
    }
    return name + std::string(suffix);
}

} // namespace ciku
