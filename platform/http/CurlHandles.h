#pragma once
// Owners of libcurl's handles; used only inside the HTTP layer.
#include <curl/curl.h>

#include <string>

namespace platform::curl {

class Easy {
public:
    Easy();
    ~Easy() { curl_easy_cleanup(handle_); }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    CURL* get() const { return handle_; }

private:
    CURL* handle_;
};

class Multi {
public:
    Multi();
    ~Multi() { curl_multi_cleanup(handle_); }
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;
    CURLM* get() const { return handle_; }

private:
    CURLM* handle_;
};

// Keeps an easy handle attached to a multi handle for its own lifetime.
class Attachment {
public:
    Attachment(const Multi& multi, const Easy& easy);
    ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

class HeaderList {
public:
    HeaderList() = default;
    ~HeaderList() { curl_slist_free_all(list_); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    void Append(const std::string& line);
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

class Url {
public:
    Url();
    ~Url() { curl_url_cleanup(handle_); }
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;
    // Sets the URL, resolved against the current one when relative; false when malformed.
    bool Set(const std::string& url);
    std::string Get(CURLUPart part) const;

private:
    CURLU* handle_;
};

} // namespace platform::curl
