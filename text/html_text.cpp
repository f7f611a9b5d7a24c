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
// start tags that would nest deeper than a fixed limit are left out (their text stays).

#include "text/html_text.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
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

constexpr std::array<std::string_view, 10> raw_text_tags = {
    "script", "style",   "textarea", "title",    "xmp",
    "iframe", "noembed", "noframes", "noscript", "plaintext"};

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

// Pops the stack down to and including the nearest open element called name, if any.
void pop_to(std::vector<std::string>& open, std::string_view name)
{
    for (size_t i = open.size(); i-- > 0;) {
        if (open[i] == name) {
            open.resize(i);
            return;
        }
    }
}

// A rough model of the parser's stack of open elements: start tags push, end tags pop to their
// element, and the usual implied ends (a block closes a paragraph, a list item the previous
// one, ...) are applied. Start tags that would go past nesting_limit are cut out. Returns
// false, leaving out untouched, when nothing had to be cut.
bool limit_nesting(std::string_view html, std::string& out)
{
    std::vector<std::string> open;
    bool cut = false;
    size_t copied = 0;
    size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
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
            pop_to(open, name);
            i = after;
            continue;
        }
        if (one_of(name, raw_text_tags)) {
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
        if (one_of(name, closes_p_tags))
            pop_to(open, "p");
        if (name == "li" || name == "option" || name == "tr")
            pop_to(open, name);
        if (name == "dd" || name == "dt") {
            pop_to(open, "dd");
            pop_to(open, "dt");
        }
        if (name == "td" || name == "th") {
            pop_to(open, "td");
            pop_to(open, "th");
        }
        if (open.size() >= nesting_limit) {
            out.append(html, copied, i - copied);
            copied = after;
            cut = true;
        } else {
            open.push_back(std::move(name));
        }
        i = after;
    }
    if (cut)
        out.append(html, copied);
    return cut;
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

struct gumbo_output_closer {
    const GumboOptions* options;
    void operator()(GumboOutput* output) const { gumbo_destroy_output(options, output); }
};

// Walks the tree without recursion: a deep page must not exhaust the stack.
std::string render(const GumboNode* root)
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
    while (!stack.empty()) {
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
    std::string utf8 = gbk_to_utf8(html);
    std::string limited;
    if (limit_nesting(utf8, limited))
        utf8 = std::move(limited);

    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.max_errors = 0; // the errors are not looked at; don't keep them
    std::unique_ptr<GumboOutput, gumbo_output_closer> output(
        gumbo_parse_with_options(&options, utf8.data(), utf8.size()),
        gumbo_output_closer{&options});
    std::string text;
    if (output && output->root)
        text = utf8_to_gbk_text(render(output->root));
    html = text;
    return text;
}

} // namespace ciku
