/*
 * Ties libcurl's handles to the lifetime of C++ objects and turns failures to create or join them
 * into EPlatformError. Easy and Multi run the process-wide set-up first. An Attachment only
 * borrows their handles, so it must be destroyed before either of them.
 */
#include "platform/http/CurlHandles.h"
#include "platform/framework/Errors.h"

#include <mutex>

namespace platform::curl {
namespace {

void GlobalInit()
{
    static std::once_flag once;
    // If the set-up throws, call_once leaves the flag unset and the next handle tries again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw EPlatformError("libcurl could not be initialised");
    });
}

} // namespace

Easy::Easy()
{
    GlobalInit();
    handle_ = curl_easy_init();
    if (!handle_)
        throw EPlatformError("libcurl could not create a transfer");
}

Multi::Multi()
{
    GlobalInit();
    handle_ = curl_multi_init();
    if (!handle_)
        throw EPlatformError("libcurl could not create a transfer group");
}

Attachment::Attachment(const Multi& multi, const Easy& easy) : multi_(multi.get()), easy_(easy.get())
{
    if (const CURLMcode code = curl_multi_add_handle(multi_, easy_))
        throw EPlatformError(curl_multi_strerror(code));
}

void HeaderList::Append(const std::string& line)
{
    // On failure the old list is untouched and still owned here, so list_ changes only after the
    // check.
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (!grown)
        throw EPlatformError("Out of memory");
    list_ = grown;
}

Url::Url() : handle_(curl_url())
{
    if (!handle_)
        throw EPlatformError("Out of memory");
}

bool Url::Set(const std::string& url)
{
    // The flag lets through schemes libcurl does not support, so the caller can read the scheme
    // and judge it.
    return curl_url_set(handle_, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

std::string Url::Get(CURLUPart part) const
{
    char* text = nullptr;
    if (curl_url_get(handle_, part, &text, 0) != CURLUE_OK)
        return {};
    std::string result(text);
    curl_free(text);
    return result;
}

} // namespace platform::curl
