/*
 * Turns a finished request's outcome into reason text for a run: fetch_failure_text explains an
 * empty fetch, while refusal reports a refusing status or a redirect onto a verification host.
 * is_verification_page catches a GBK page asking for verification, and verification_why gives the
 * one GBK reason text for such a page or host.
 */
#include "net/refusal.h"

#include <array>
#include <string_view>

#include "text/charset.h"
#include "text/gbk_text.h"

namespace ciku
{

std::string fetch_failure_text(const request_outcome& outcome)
{
    // Error text comes first, so a curl failure or the client's refusal outranks any status that
    // arrived.
    if (!outcome.error.empty())
        return outcome.error;
    if (outcome.status == 0)
        return "no response";
    return "HTTP " + std::to_string(outcome.status) + ", " + std::to_string(outcome.bytes) +
           " bytes";
}

const std::string& verification_why()
{
    return CIKU_GBK("验证页面");
}

bool is_verification_address(const std::string& url)
{
    // Lowercased first, so a host like "Captcha.example" matches; any substring counts.
    const std::string host = ascii_lower(url_host(url));
    static constexpr std::array<std::string_view, 4> marks{"verify", "captcha", "wappass",
                                                           "antispider"};
    for (std::string_view mark : marks)
        if (host.find(mark) != std::string::npos)
            return true;
    return false;
}

std::optional<std::string> refusal(const request_outcome& outcome)
{
    // A stopped request is never a refusal, even if a 503 had already arrived.
    if (outcome.stopped)
        return std::nullopt;
    if (outcome.status == 403 || outcome.status == 429 || outcome.status == 503)
        return "HTTP " + std::to_string(outcome.status);
    if (!outcome.final_url.empty() && is_verification_address(outcome.final_url))
        return verification_why();
    return std::nullopt;
}

bool is_verification_page(const std::string& page)
{
    return gbk_contains(page, CIKU_GBK("安全验证")) || gbk_contains(page, CIKU_GBK("验证码"));
}

} // namespace ciku
