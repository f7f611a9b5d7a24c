// html_to_text on gumbo.
//
// The fragment is parsed as the content of a <body> (GBK is turned into UTF-8 first: gumbo reads
// UTF-8 only) and the tree is walked into lines, which are joined with CR LF and turned back
// into GBK. The rules, close to what a browser shows:
// - Block elements (p, div, li, headings, table rows, lists, blockquote, pre, hr, section, ...)
//   start and end a line: their text never shares a line with the text around them. <br> ends
//   the current line even when it is empty, so "a<br><br>b" keeps an empty line between.
// - Table cells of one row are separated by a TAB.
// - Outside pre-formatted elements (pre, textarea, listing, xmp, plaintext) every run of white
//   space (space, TAB, CR, LF, FF) is one space, and none begins a line; inside them the text
//   is kept as written, each line break starting a new line.
// - No-break and typographic spaces become plain spaces (GBK has none of them); zero-width
//   characters are dropped. Characters GBK cannot hold become "?".
// - Trailing spaces and TABs are cut from every line; a line of nothing but spaces counts as
//   empty. Empty lines at the start and at the end are dropped, and a run of empty lines
//   inside the text is kept as one.
// - Script, style, noscript, template, head-only elements (title, meta, link, base), frames,
//   media and drawing elements (audio, video, canvas, svg, math), select lists and comments
//   show nothing.
//
// gumbo's tree building takes time in proportion to the nesting depth for every start tag, so
// a page of tens of thousands of unclosed tags would hold the run for minutes. Before parsing,
// start tags that would nest deeper than a fixed limit are left out (their text stays). That
// guard follows the parser's stack closely enough for ordinary pages; hostile markup can still
// make the parser nest deeper than the guard expects (end tags the parser ignores, formatting
// elements it reopens), so the parse itself is bounded too:
// - gumbo allocates through a tracker that holds every block, so the tree is released in one
//   loop rather than by gumbo's release, which recurses once per nesting level and would
//   overflow the stack on a deep tree;
// - the tracker abandons the parse (a jump out of gumbo's allocation call; the tracker then
//   frees everything) once the tree takes more than a memory limit, the time budget is spent
//   or a stop is requested; the page then has no text.
// The walk over the tree checks the stop and the time budget too.

#include "text/html_text.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gumbo.h>

#include "text/charset.h"

namespace ciku
{
namespace
{

bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_html_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

template <size_t N> bool one_of(std::string_view name, const std::array<std::string_view, N>& set)
{
    for (std::string_view item : set)
        if (item == name)
            return true;
    return false;
}

constexpr std::array<std::string_view, 16> void_tags = {
    "area", "base", "br",    "col",    "embed", "hr",  "img",    "input",
    "link", "meta", "param", "source", "track", "wbr", "keygen", "image"};

// Elements whose content the parser reads as text, outside svg and math. noscript is not one:
// with scripting off the parser builds its content as markup.
constexpr std::array<std::string_view, 9> raw_text_tags = {
    "script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes", "plaintext"};

// Elements that stop an end tag's search for its element: an end tag for an element below one
// of these is ignored by the parser (or, for a formatting element, leaves the stack as deep).
constexpr std::array<std::string_view, 74> special_tags = {
    "address",    "applet",  "area",    "article",   "aside",   "base",     "basefont", "bgsound",
    "blockquote", "body",    "br",      "button",    "caption", "center",   "col",      "colgroup",
    "dd",         "details", "dir",     "div",       "dl",      "dt",       "embed",    "fieldset",
    "figcaption", "figure",  "footer",  "form",      "frame",   "frameset", "h1",       "h2",
    "h3",         "h4",      "h5",      "h6",        "head",    "header",   "hgroup",   "hr",
    "html",       "iframe",  "img",     "input",     "li",      "link",     "listing",  "main",
    "marquee",    "menu",    "meta",    "nav",       "noembed", "noframes", "noscript", "object",
    "ol",         "p",       "param",   "plaintext", "pre",     "script",   "section",  "select",
    "source",     "style",   "summary", "table",     "tbody",   "td",       "template", "textarea",
    "tfoot",      "th"};
// (also special, listed apart to keep the table short)
constexpr std::array<std::string_view, 9> more_special_tags = {
    "thead", "title", "tr", "track", "ul", "wbr", "xmp", "svg", "math"};

bool is_special(std::string_view name)
{
    return one_of(name, special_tags) || one_of(name, more_special_tags);
}

// Start tags that close an open <p>.
constexpr std::array<std::string_view, 41> closes_p_tags = {
    "address", "article", "aside",   "blockquote", "center",     "details", "dialog",
    "dir",     "div",     "dl",      "fieldset",   "figcaption", "figure",  "footer",
    "form",    "h1",      "h2",      "h3",         "h4",         "h5",      "h6",
    "header",  "hgroup",  "hr",      "main",       "menu",       "nav",     "ol",
    "p",       "pre",     "section", "summary",    "table",      "ul",      "li",
    "dd",      "dt",      "listing", "xmp",        "plaintext",  "search"};

// Deepest nesting handed to the parser; real article markup stays far below it.
constexpr size_t nesting_limit = 256;
// What one page may cost: the parse and the walk give up past these (the page then has no
// text). An ordinary article page takes a few milliseconds and a few megabytes.
constexpr auto time_budget = std::chrono::milliseconds(500);
constexpr size_t memory_limit = size_t{48} << 20;

// When to give up: a stop request or the end of the time budget.
class give_up_check
{
public:
    give_up_check(const std::stop_token& stop, std::chrono::steady_clock::duration budget)
        : m_stop(stop), m_deadline(std::chrono::steady_clock::now() + budget)
    {
    }
    bool now() const
    {
        return m_stop.stop_requested() || std::chrono::steady_clock::now() >= m_deadline;
    }

private:
    std::stop_token m_stop;
    std::chrono::steady_clock::time_point m_deadline;
};

// Finds the ">" that ends the tag whose name ends at from, skipping quoted attribute values.
size_t tag_end(std::string_view html, size_t from)
{
    char quote = 0;
    bool value_next = false; // after "=": a quote here opens a quoted value
    for (size_t i = from; i < html.size(); ++i) {
        const char c = html[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (value_next && (c == '"' || c == '\'')) {
            quote = c;
            value_next = false;
        } else if (c == '>') {
            return i;
        } else if (c == '=') {
            value_next = true;
        } else if (!is_html_space(c)) {
            value_next = false;
        }
    }
    return std::string_view::npos;
}

size_t find_ci(std::string_view text, std::string_view needle, size_t from)
{
    if (needle.size() > text.size())
        return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && lower(text[i + k]) == needle[k])
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

// End tags that close their element through any other open element short of a scope boundary.
constexpr std::array<std::string_view, 49> scoped_end_tags = {
    "address", "article", "aside",   "blockquote", "button",   "center",     "details",
    "dialog",  "dir",     "div",     "dl",         "fieldset", "figcaption", "figure",
    "footer",  "header",  "hgroup",  "listing",    "main",     "menu",       "nav",
    "ol",      "pre",     "section", "summary",    "ul",       "search",     "p",
    "li",      "dd",      "dt",      "h1",         "h2",       "h3",         "h4",
    "h5",      "h6",      "form",    "applet",     "marquee",  "object",     "table",
    "tbody",   "thead",   "tfoot",   "tr",         "td",       "th",         "caption"};

constexpr std::array<std::string_view, 20> scope_boundaries = {
    "applet",   "caption", "html",  "table",         "td",   "th",    "marquee", "object",
    "template", "svg",     "math",  "foreignobject", "desc", "title", "mi",      "mo",
    "mn",       "ms",      "mtext", "annotation-xml"};

// The model of the parser's stack of open elements, with what the end-tag searches ask of each
// element worked out once, when it is opened.
class open_elements
{
public:
    struct element {
        std::string name;
        bool special;
        bool scope_boundary;
    };

    size_t size() const { return m_items.size(); }
    const element& operator[](size_t i) const { return m_items[i]; }
    bool top_is(std::string_view name) const
    {
        return !m_items.empty() && m_items.back().name == name;
    }
    // Inside svg or math every tag is markup to the parser, style and title included.
    bool in_foreign_content() const { return count_of("svg") + count_of("math") > 0; }
    // How many elements of that name are open; a search for one that is not open is skipped.
    size_t count_of(std::string_view name) const
    {
        const auto found = m_counts.find(name);
        return found == m_counts.end() ? 0 : found->second;
    }

    void push(std::string name)
    {
        ++m_counts[name];
        const bool special = is_special(name);
        const bool boundary = one_of(name, scope_boundaries);
        m_items.push_back({std::move(name), special, boundary});
    }
    // Pops element i and everything opened after it.
    void pop_from(size_t i)
    {
        for (size_t k = i; k < m_items.size(); ++k)
            --m_counts.find(m_items[k].name)->second;
        m_items.resize(i);
    }

private:
    struct name_hash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const
        {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::vector<element> m_items;
    std::unordered_map<std::string, size_t, name_hash, std::equal_to<>> m_counts;
};

// Pops the stack down to and including the nearest open element named in names, unless a
// special element not in passable lies above it.
void close_implied(open_elements& open, std::initializer_list<std::string_view> names,
                   std::initializer_list<std::string_view> passable)
{
    if (std::none_of(names.begin(), names.end(),
                     [&](std::string_view name) { return open.count_of(name) > 0; }))
        return;
    for (size_t i = open.size(); i-- > 0;) {
        const open_elements::element& e = open[i];
        if (std::find(names.begin(), names.end(), e.name) != names.end()) {
            open.pop_from(i);
            return;
        }
        if (e.special && std::find(passable.begin(), passable.end(), e.name) == passable.end())
            return;
    }
}

// An end tag, as far as the depth goes: it closes its element only when the parser would. An
// end tag the parser ignores (its element lies below a special element or outside its scope)
// leaves the stack as it is; so does one for a formatting element with a special element open
// inside it, which the parser answers by moving elements around at the same depth.
void close_element(open_elements& open, std::string_view name)
{
    if (open.count_of(name) == 0)
        return;
    const bool scoped = one_of(name, scoped_end_tags);
    for (size_t i = open.size(); i-- > 0;) {
        const open_elements::element& e = open[i];
        if (e.name == name) {
            open.pop_from(i);
            return;
        }
        if (!scoped) {
            if (e.special) // formatting and other end tags
                return;
        } else if (e.scope_boundary || (name == "p" && e.name == "button") ||
                   (name == "li" && (e.name == "ol" || e.name == "ul"))) {
            return;
        }
    }
}

// A rough model of the parser's stack of open elements: start tags push, end tags pop to their
// element, and the usual implied ends (a block closes a paragraph, a list item the previous
// one, ...) are applied. Start tags that would go past nesting_limit are cut out.
enum class nesting { unchanged, cut, gave_up };
// unchanged leaves out untouched; gave_up when give_up said so on the way.
nesting limit_nesting(std::string_view html, std::string& out, const give_up_check& give_up)
{
    size_t tags = 0;
    open_elements open;
    bool cut = false;
    size_t copied = 0;
    size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        if ((++tags & 0xFFF) == 0 && give_up.now())
            return nesting::gave_up;
        if (html.compare(i, 4, "<!--") == 0) {
            const size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const bool closing = i + 1 < html.size() && html[i + 1] == '/';
        const size_t name_start = i + (closing ? 2 : 1);
        if (name_start >= html.size() || !is_ascii_alpha(html[name_start])) {
            ++i;
            continue;
        }
        size_t name_end = name_start;
        std::string name;
        while (name_end < html.size() && !is_html_space(html[name_end]) && html[name_end] != '/' &&
               html[name_end] != '>')
            name += lower(html[name_end++]);
        const size_t end = tag_end(html, name_end);
        if (end == std::string_view::npos)
            break;
        const size_t after = end + 1;
        if (closing) {
            close_element(open, name);
            i = after;
            continue;
        }
        if (one_of(name, raw_text_tags) && !open.in_foreign_content()) {
            // Their content is text to the parser, whatever it looks like.
            const size_t close = find_ci(html, "</" + name, after);
            i = close == std::string_view::npos ? html.size() : close;
            continue;
        }
        // "/>" does not close an HTML element: <div/> opens a div like <div> does.
        if (one_of(name, void_tags)) {
            i = after;
            continue;
        }
        // The ends a start tag implies, each only as far as the parser looks for them.
        if (one_of(name, closes_p_tags))
            close_element(open, "p");
        if (name == "li")
            close_implied(open, {"li"}, {"address", "div", "p"});
        if (name == "dd" || name == "dt")
            close_implied(open, {"dd", "dt"}, {"address", "div", "p"});
        if (name == "option" && open.top_is("option"))
            open.pop_from(open.size() - 1);
        if (name == "tr")
            close_implied(open, {"tr"}, {"td", "th"});
        if (name == "td" || name == "th")
            close_implied(open, {"td", "th"}, {});
        if (open.size() >= nesting_limit) {
            out.append(html, copied, i - copied);
            copied = after;
            cut = true;
        } else {
            open.push(std::move(name));
        }
        i = after;
    }
    if (!cut)
        return nesting::unchanged;
    out.append(html, copied);
    return nesting::cut;
}

enum class element_kind { inline_content, block, line_break, cell, preformatted, hidden };

element_kind kind_of(const GumboNode* node)
{
    switch (node->v.element.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_META:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_MAP:
        return element_kind::hidden;
    case GUMBO_TAG_BR:
        return element_kind::line_break;
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
        return element_kind::cell;
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT:
        return element_kind::preformatted;
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OPTION:
        return element_kind::block;
    default:
        return element_kind::inline_content;
    }
}

// Collects the rendered text line by line (UTF-8).
class line_writer
{
public:
    // Inline text: white space runs collapse to one space, none at the start of a line.
    void add_flowing(std::string_view text)
    {
        for (size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (is_html_space(c)) {
                m_space_pending = true;
                ++i;
                continue;
            }
            i = add_character(text, i);
        }
    }

    // Pre-formatted text: kept as written; CR LF, CR and LF each end a line.
    void add_preformatted(std::string_view text)
    {
        for (size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (c == '\r' || c == '\n') {
                hard_break();
                i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
                continue;
            }
            if (c == ' ' || c == '\t') {
                m_line += c;
                ++i;
                continue;
            }
            i = add_character(text, i);
        }
    }

    void cell_separator()
    {
        m_line += '\t';
        m_space_pending = false;
    }
    // A block edge: ends the current line unless it is empty.
    void soft_break()
    {
        if (!m_line.empty())
            hard_break();
        m_space_pending = false;
    }
    // A <br>: ends the current line, empty or not.
    void hard_break()
    {
        m_lines.push_back(std::move(m_line));
        m_line.clear();
        m_space_pending = false;
    }

    std::string finish()
    {
        soft_break();
        std::string out;
        bool pending_empty = false;
        bool any = false;
        for (std::string& line : m_lines) {
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
                line.pop_back();
            if (line.empty()) {
                pending_empty = any;
                continue;
            }
            if (any)
                out += pending_empty ? "\r\n\r\n" : "\r\n";
            out += line;
            any = true;
            pending_empty = false;
        }
        return out;
    }

private:
    // Adds the character at text[i] (a UTF-8 sequence), returns the index after it.
    size_t add_character(std::string_view text, size_t i)
    {
        const auto b0 = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        if (b0 >= 0xF0)
            length = 4;
        else if (b0 >= 0xE0)
            length = 3;
        else if (b0 >= 0xC0)
            length = 2;
        length = std::min(length, text.size() - i);
        const std::string_view ch = text.substr(i, length);
        const auto b1 = length > 1 ? static_cast<unsigned char>(ch[1]) : 0;
        const auto b2 = length > 2 ? static_cast<unsigned char>(ch[2]) : 0;
        if (b0 == 0xC2 && b1 == 0xA0) { // no-break space
            put(" ");
        } else if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xAF)) {
            put(" "); // en, em, thin ... spaces
        } else if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) {
            put(" "); // medium mathematical space
        } else if ((b0 == 0xE2 && b1 == 0x80 && b2 >= 0x8B && b2 <= 0x8D) ||
                   (b0 == 0xE2 && b1 == 0x81 && b2 == 0xA0) ||
                   (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF)) {
            // zero-width characters show nothing
        } else {
            put(ch);
        }
        return i + length;
    }

    void put(std::string_view visible)
    {
        if (m_space_pending && !m_line.empty() && m_line.back() != '\t')
            m_line += ' ';
        m_space_pending = false;
        m_line += visible;
    }

    std::vector<std::string> m_lines;
    std::string m_line;
    bool m_space_pending = false;
};

// The memory gumbo allocates, every block on one list. Used by one parse on one thread.
class gumbo_memory
{
public:
    gumbo_memory(const give_up_check& give_up, size_t limit) : m_give_up(give_up), m_limit(limit) {}
    gumbo_memory(const gumbo_memory&) = delete;
    gumbo_memory& operator=(const gumbo_memory&) = delete;
    ~gumbo_memory() { release_all(); }

    // Where an abandoned parse lands; set by parse_bounded.
    std::jmp_buf abandon;

    void set_up(GumboOptions& options)
    {
        options.allocator = &allocate;
        options.deallocator = &deallocate;
        options.userdata = this;
    }

    // Frees every block still held, the whole tree included, in one loop.
    void release_all()
    {
        while (m_blocks) {
            block* next = m_blocks->next;
            std::free(m_blocks);
            m_blocks = next;
        }
        m_held = 0;
    }

private:
    struct alignas(std::max_align_t) block {
        block* previous;
        block* next;
        size_t size;
    };

    // Called by gumbo; leaves it through the jump when the parse must end. Nothing here has a
    // destructor, so the jump skips none.
    static void* allocate(void* userdata, size_t size)
    {
        auto* self = static_cast<gumbo_memory*>(userdata);
        if (self->m_held + size > self->m_limit ||
            ((++self->m_calls & 0x3F) == 0 && self->m_give_up.now()))
            std::longjmp(self->abandon, 1);
        auto* b = static_cast<block*>(std::malloc(sizeof(block) + size));
        if (!b)
            std::longjmp(self->abandon, 1);
        b->previous = nullptr;
        b->next = self->m_blocks;
        b->size = size;
        if (self->m_blocks)
            self->m_blocks->previous = b;
        self->m_blocks = b;
        self->m_held += size;
        return b + 1;
    }

    static void deallocate(void* userdata, void* pointer)
    {
        if (!pointer)
            return;
        auto* self = static_cast<gumbo_memory*>(userdata);
        block* b = static_cast<block*>(pointer) - 1;
        if (b->previous)
            b->previous->next = b->next;
        else
            self->m_blocks = b->next;
        if (b->next)
            b->next->previous = b->previous;
        self->m_held -= b->size;
        std::free(b);
    }

    const give_up_check& m_give_up;
    size_t m_limit;
    block* m_blocks = nullptr;
    size_t m_held = 0;
    unsigned m_calls = 0;
};

// The parse, or null when it was abandoned. Kept apart so that no object with a destructor
// lives between the jump's target and gumbo.
[[gnu::noinline]] GumboOutput* parse_bounded(gumbo_memory& memory, const GumboOptions* options,
                                             const char* utf8, size_t size)
{
    if (setjmp(memory.abandon) != 0)
        return nullptr;
    return gumbo_parse_with_options(options, utf8, size);
}

// Walks the tree without recursion: a deep page must not exhaust the stack. Nullopt when it
// gave up.
std::optional<std::string> render(const GumboNode* root, const give_up_check& give_up)
{
    struct frame {
        const GumboNode* node;
        unsigned next_child;
        element_kind kind;
    };
    line_writer writer;
    std::vector<frame> stack;
    int preformatted_depth = 0;

    auto enter = [&](const GumboNode* node) {
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            if (preformatted_depth > 0)
                writer.add_preformatted(node->v.text.text);
            else
                writer.add_flowing(node->v.text.text);
            return;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_DOCUMENT:
            break;
        default:
            return; // comments and template contents show nothing
        }
        const element_kind kind =
            node->type == GUMBO_NODE_DOCUMENT ? element_kind::block : kind_of(node);
        switch (kind) {
        case element_kind::hidden:
            return;
        case element_kind::line_break:
            writer.hard_break();
            return;
        case element_kind::cell:
            if (node->index_within_parent > 0 && node->parent &&
                node->parent->type == GUMBO_NODE_ELEMENT) {
                // Only cells before this one in the row get a separator.
                const GumboVector& siblings = node->parent->v.element.children;
                for (unsigned k = 0; k < node->index_within_parent; ++k) {
                    const auto* sibling = static_cast<const GumboNode*>(siblings.data[k]);
                    if (sibling->type == GUMBO_NODE_ELEMENT &&
                        (sibling->v.element.tag == GUMBO_TAG_TD ||
                         sibling->v.element.tag == GUMBO_TAG_TH)) {
                        writer.cell_separator();
                        break;
                    }
                }
            }
            break;
        case element_kind::block:
            writer.soft_break();
            break;
        case element_kind::preformatted:
            writer.soft_break();
            ++preformatted_depth;
            break;
        case element_kind::inline_content:
            break;
        }
        stack.push_back({node, 0, kind});
    };
    auto leave = [&](const frame& f) {
        if (f.kind == element_kind::block)
            writer.soft_break();
        if (f.kind == element_kind::preformatted) {
            --preformatted_depth;
            writer.soft_break();
        }
    };

    enter(root);
    size_t steps = 0;
    while (!stack.empty()) {
        if ((++steps & 0x3FF) == 0 && give_up.now())
            return std::nullopt;
        frame& top = stack.back();
        const GumboVector& children = top.node->type == GUMBO_NODE_DOCUMENT
                                          ? top.node->v.document.children
                                          : top.node->v.element.children;
        if (top.next_child < children.length) {
            const auto* child = static_cast<const GumboNode*>(children.data[top.next_child++]);
            enter(child);
            continue;
        }
        const frame done = top;
        stack.pop_back();
        leave(done);
    }
    return writer.finish();
}

} // namespace

std::string html_to_text(std::string& html)
{
    return html_to_text(html, {});
}

std::string html_to_text(std::string& html, const std::stop_token& stop)
{
    return html_to_text(html, stop, time_budget);
}

std::string html_to_text(std::string& html, const std::stop_token& stop,
                         std::chrono::milliseconds budget)
{
    const give_up_check give_up(stop, budget);
    std::string text;
    if (!give_up.now()) {
        std::string utf8 = gbk_to_utf8(html);
        std::string limited;
        switch (limit_nesting(utf8, limited, give_up)) {
        case nesting::unchanged:
            break;
        case nesting::cut:
            utf8 = std::move(limited);
            break;
        case nesting::gave_up:
            html.clear();
            return {};
        }

        gumbo_memory memory(give_up, memory_limit);
        GumboOptions options = kGumboDefaultOptions;
        options.fragment_context = GUMBO_TAG_BODY;
        options.max_errors = 0; // the errors are not looked at; don't keep them
        memory.set_up(options);
        // Never gumbo_destroy_output: memory frees the tree without recursing.
        const GumboOutput* output = parse_bounded(memory, &options, utf8.data(), utf8.size());
        if (output && output->root) {
            if (std::optional<std::string> rendered = render(output->root, give_up))
                text = utf8_to_gbk_text(*rendered);
        }
    }
    html = text;
    return text;
}

} // namespace ciku
