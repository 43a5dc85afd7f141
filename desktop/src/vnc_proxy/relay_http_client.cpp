/*
 * Sends HTTP requests from one background thread and gives back the whole answer, or an error,
 * through a callback. submit() puts a Job on a locked queue and wakes the thread; drive() takes it
 * over, start() gives it an easy handle and configure_hop() fills in the request. While libcurl
 * runs the transfer, on_header() and on_body() collect the answer in the Job; finish() then
 * reports it or sends the same Job on to the redirect target. The running jobs belong to that
 * thread alone, so they need no lock.
 */
#include "vnc_proxy/relay_http_client.hpp"

#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>

namespace tarnwick::vnc_proxy {

namespace {

// The error text in finish() spells this number out, so the two change together.
constexpr int k_max_redirects = 10;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool has_header(const HeaderLines& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return true;
    }
    return false;
}

// Scheme, lower-cased host and effective port of a URL, as libcurl reads it.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

std::string url_part(CURLU* url, CURLUPart part, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

UrlParts parts_of(CURLU* url) {
    UrlParts parts;
    parts.scheme = url_part(url, CURLUPART_SCHEME, 0);
    parts.host = url_part(url, CURLUPART_HOST, 0);
    for (char& c : parts.host) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    parts.port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    return parts;
}

// Names a browser drops when a redirect turns the request into a GET without a body.
bool is_body_header(std::string_view name) {
    return iequals(name, "content-length") || iequals(name, "content-type") ||
           iequals(name, "content-encoding") || iequals(name, "content-language") ||
           iequals(name, "content-location");
}

bool is_credential_header(std::string_view name) {
    return iequals(name, "authorization") || iequals(name, "cookie") || iequals(name, "proxy-authorization");
}

}  // namespace

// One request from submit() to its completion, across its redirect hops. libcurl holds raw
// pointers into it (error buffer, callback data, request body), so a Job stays at one heap address
// and changes hands by moving its unique_ptr.
struct Job {
    ForwardRequest request;
    RelayHttpClient::Completion done;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;

    // The hop being sent.
    std::string method;
    bool send_body = true;
    std::string url;
    // Set on the first hop to another host or port than `origin` and not cleared again: a chain
    // that comes back to the first host still goes without credentials.
    bool strip_credentials = false;
    int redirects = 0;
    UrlParts origin;

    // The answer of the hop.
    unsigned status = 0;
    HeaderLines headers;
    std::string body;
    // Set by the blank line after a head with status 200 or above; finish() uses it to tell a
    // failure within the body from an earlier one.
    bool head_complete = false;
    char error[CURL_ERROR_SIZE] = {};

    ~Job() {
        if (header_list != nullptr) curl_slist_free_all(header_list);
        if (easy != nullptr) curl_easy_cleanup(easy);
    }
};

// `queue` is shared between threads and needs `queue_lock`. `multi` is driven by the thread;
// others may only call curl_multi_wakeup() on it, which libcurl allows from any thread.
struct RelayHttpClient::Impl {
    CURLM* multi = nullptr;
    std::string extra_ca_pem;
    std::thread thread;
    std::mutex queue_lock;
    std::deque<std::unique_ptr<Job>> queue;
    std::atomic<bool> stopping{false};
    // Jobs attached to the multi handle, owned here until they complete.
    std::vector<std::unique_ptr<Job>> running;

    ~Impl() {
        if (multi != nullptr) curl_multi_cleanup(multi);
    }

    void drive();
    void start(std::unique_ptr<Job> job);
    bool configure_hop(Job& job);
    /// Completes the job, or starts its next redirect hop and answers true.
    bool finish(Job& job, CURLcode code);
    void complete(Job& job, ForwardOutcome outcome);
};

namespace {

// Called by libcurl for one header line at a time, line end included. Every path returns the full
// length, because a different count makes libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    std::size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // Every status line starts a new head: interim answers and earlier hops leave nothing behind.
        job.headers.clear();
        job.head_complete = false;
        job.status = 0;
        auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // In "HTTP/1.1 200 OK" the space is at 8, so the code is the three characters from 9.
            // If they are no number, the status stays 0.
            auto code = line.substr(space + 1, 3);
            unsigned status = 0;
            std::from_chars(code.data(), code.data() + code.size(), status);
            job.status = status;
        }
        return length;
    }
    if (line.empty()) {
        // A 1xx head ends with a blank line too, but the final head is still to come, so it does
        // not count as complete.
        if (job.status >= 200) job.head_complete = true;
        return length;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !job.headers.empty()) {
        // A folded continuation belongs to the previous line.
        auto& value = job.headers.back().second;
        auto rest = trim(line);
        if (!rest.empty()) {
            value += ' ';
            value += rest;
        }
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    job.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& job = *static_cast<Job*>(user);
    std::size_t length = size * count;
    if (job.body.empty()) {
        // Reserves the announced length on the first chunk to spare the string repeated growth;
        // without a known length libcurl reports -1 and the string grows as data comes.
        curl_off_t expected = -1;
        if (curl_easy_getinfo(job.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) == CURLE_OK &&
            expected > 0 && static_cast<std::size_t>(expected) > job.body.capacity()) {
            job.body.reserve(static_cast<std::size_t>(expected));
        }
    }
    job.body.append(data, length);
    return length;
}

// libcurl calls this while setting up a TLS context, so the certificates join the store that the
// peer is verified against. `user` is the PEM text held in Impl, which has to outlive the
// transfers.
CURLcode add_trust_anchor(CURL*, void* ssl_ctx, void* user) {
    const auto* pem = static_cast<const std::string*>(user);
    BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
    if (bio == nullptr) return CURLE_SSL_CERTPROBLEM;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // The store takes its own reference, so the one from PEM_read_bio_X509() is freed here.
        // The loop allows for several certificates in one text.
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    BIO_free(bio);
    return CURLE_OK;
}

}  // namespace

// Sets up the easy handle for the hop described by the job's method, URL and flags, and clears
// what the previous hop answered, the body of a redirect included. The handle must be off the
// multi handle at this point. False means that a header line could not be allocated.
bool RelayHttpClient::Impl::configure_hop(Job& job) {
    CURL* e = job.easy;
    curl_easy_setopt(e, CURLOPT_URL, job.url.c_str());

    // Reset the method from the previous hop before choosing this one's.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    bool post_mode = false;
    const std::string& body = job.request.body;
    bool with_body = job.send_body && !body.empty();
    if (job.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (job.method == "GET" && !with_body) {
        // HTTPGET already set.
    } else if (job.method == "POST") {
        post_mode = true;
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // The explicit size lets a body contain zero bytes. POSTFIELDS keeps the pointer without
        // copying, so `request.body` must stay unchanged until the last hop is over.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.send_body ? body.size() : 0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, job.send_body ? body.data() : "");
    } else {
        // Covers the other verbs and a GET with a body. POSTFIELDS makes the transfer a POST and
        // CUSTOMREQUEST replaces the verb: a PUT with 5 bytes goes out as PUT with those bytes, a
        // DELETE without a body as a GET renamed DELETE.
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, job.method.c_str());
        if (with_body) {
            post_mode = true;
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
        }
    }

    // libcurl does not copy the list, so the Job keeps it for the whole transfer and swaps it
    // here, between two transfers.
    if (job.header_list != nullptr) {
        curl_slist_free_all(job.header_list);
        job.header_list = nullptr;
    }
    HeaderLines sent;
    for (const auto& [name, value] : job.request.headers) {
        if (job.strip_credentials && is_credential_header(name)) continue;
        if (!job.send_body && is_body_header(name)) continue;
        sent.emplace_back(name, value);
    }
    auto append = [&job](const std::string& line) {
        curl_slist* next = curl_slist_append(job.header_list, line.c_str());
        if (next == nullptr) return false;
        job.header_list = next;
        return true;
    };
    for (const auto& [name, value] : sent) {
        // "Name:" would tell libcurl to remove the header; "Name;" sends it empty.
        if (!append(value.empty() ? name + ";" : name + ": " + value)) return false;
    }
    // Headers libcurl would add on its own when the browser sent none.
    if (!has_header(sent, "expect") && !append("Expect:")) return false;
    if (!has_header(sent, "accept") && !append("Accept:")) return false;
    // Without this, libcurl would label a body from POSTFIELDS as
    // application/x-www-form-urlencoded.
    if (post_mode && !has_header(sent, "content-type") && !append("Content-Type:")) return false;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, job.header_list);

    job.status = 0;
    job.headers.clear();
    job.body.clear();
    job.head_complete = false;
    job.error[0] = '\0';
    return true;
}

// Takes ownership of the job. On failure it is completed here and destroyed on return; on success
// it moves into `running`, where drive() finds it again by the pointer stored as CURLOPT_PRIVATE.
void RelayHttpClient::Impl::start(std::unique_ptr<Job> job) {
    job->easy = curl_easy_init();
    if (job->easy == nullptr) {
        complete(*job, tl::unexpected(ForwardError{ForwardError::Stage::send, "could not create a transfer"}));
        return;
    }
    CURL* e = job->easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, job.get());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job->error);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are followed below, so that credentials stay with the target's host.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // The body goes to the browser exactly as the target encoded it.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, job.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, job.get());
    if (!extra_ca_pem.empty()) {
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, add_trust_anchor);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &extra_ca_pem);
    }

    job->method = job->request.method;
    job->url = job->request.url;
    if (CURLU* parsed = curl_url()) {
        if (curl_url_set(parsed, CURLUPART_URL, job->url.c_str(), 0) == CURLUE_OK) job->origin = parts_of(parsed);
        curl_url_cleanup(parsed);
    }
    if (!configure_hop(*job)) {
        complete(*job, tl::unexpected(ForwardError{ForwardError::Stage::send, "out of memory"}));
        return;
    }
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
        complete(*job, tl::unexpected(ForwardError{ForwardError::Stage::send, "could not start the transfer"}));
        return;
    }
    running.push_back(std::move(job));
}

// Takes the callback out of the job before calling it, so a second call for the same job does
// nothing. It runs on the calling thread with `queue_lock` free, so a submit() from inside the
// callback does not deadlock.
void RelayHttpClient::Impl::complete(Job& job, ForwardOutcome outcome) {
    auto done = std::move(job.done);
    job.done = nullptr;
    if (done) done(std::move(outcome));
}

bool RelayHttpClient::Impl::finish(Job& job, CURLcode code) {
    // The handle has to be detached before it can be set up and added again for another hop; its
    // connection can stay in the multi handle's pool.
    curl_multi_remove_handle(multi, job.easy);
    if (code != CURLE_OK) {
        std::string description = job.error[0] != '\0' ? std::string(job.error) : curl_easy_strerror(code);
        auto stage = job.head_complete ? ForwardError::Stage::body : ForwardError::Stage::send;
        complete(job, tl::unexpected(ForwardError{stage, std::move(description)}));
        return false;
    }
    const unsigned s = job.status;
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    // The first Location line counts. The pointer leads into `job.headers`, so it must not be used
    // after those are moved or configure_hop() has cleared them.
    const std::string* location = nullptr;
    for (const auto& [name, value] : job.headers) {
        if (iequals(name, "location")) {
            location = &value;
            break;
        }
    }
    if (!redirect || location == nullptr) {
        ForwardResponse response;
        response.status = job.status;
        response.headers = std::move(job.headers);
        response.body = std::move(job.body);
        complete(job, std::move(response));
        return false;
    }

    auto fail = [&](std::string text) {
        complete(job, tl::unexpected(ForwardError{ForwardError::Stage::send, std::move(text)}));
    };
    // Counted before the test: the tenth redirect is still followed, the eleventh fails.
    if (++job.redirects > k_max_redirects) {
        fail("Maximum (10) redirects followed");
        return false;
    }
    CURLU* next = curl_url();
    if (next == nullptr) {
        fail("out of memory");
        return false;
    }
    std::string next_url;
    UrlParts parts;
    bool parsed = curl_url_set(next, CURLUPART_URL, job.url.c_str(), 0) == CURLUE_OK &&
                  curl_url_set(next, CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    if (parsed) {
        parts = parts_of(next);
        next_url = url_part(next, CURLUPART_URL, 0);
    }
    curl_url_cleanup(next);
    if (!parsed || next_url.empty()) {
        fail("the redirect location is not a valid URL");
        return false;
    }
    if (parts.scheme != "http" && parts.scheme != "https") {
        fail("redirect to a scheme other than http or https");
        return false;
    }
    if (parts.host != job.origin.host || parts.port != job.origin.port) job.strip_credentials = true;
    // 301 and 302 change a POST alone, 303 changes everything but HEAD, and 307 and 308 repeat
    // method and body. A PUT answered with 302 is sent again as a PUT.
    if (((s == 301 || s == 302) && job.method == "POST") || (s == 303 && job.method != "HEAD")) {
        job.method = "GET";
        job.send_body = false;
    }
    job.url = std::move(next_url);
    if (!configure_hop(job)) {
        fail("out of memory");
        return false;
    }
    if (curl_multi_add_handle(multi, job.easy) != CURLM_OK) {
        fail("could not start the transfer");
        return false;
    }
    return true;
}

// The thread's loop: take over new jobs, let libcurl work, settle finished transfers, then sleep.
// Once `stopping` is seen, the running jobs get an error; those still queued are left to the
// destructor.
void RelayHttpClient::Impl::drive() {
    while (!stopping.load()) {
        {
            std::deque<std::unique_ptr<Job>> incoming;
            {
                // Swapping leaves the lock free while start() runs, which may call a completion
                // that submits another request.
                std::lock_guard guard(queue_lock);
                incoming.swap(queue);
            }
            for (auto& job : incoming) start(std::move(job));
        }
        int active = 0;
        curl_multi_perform(multi, &active);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Job* raw = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
            // The message is no longer valid once finish() detaches the handle, so its result is
            // read out first.
            CURLcode code = message->data.result;
            auto it = std::find_if(running.begin(), running.end(), [raw](const auto& j) { return j.get() == raw; });
            if (it == running.end()) continue;
            std::unique_ptr<Job> job = std::move(*it);
            running.erase(it);
            if (finish(*job, code)) running.push_back(std::move(job));
        }
        // Returns on socket activity, on a wakeup or after one second. A wakeup sent before this
        // call ends it at once, so a job queued since the swap is not left waiting.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& job : running) {
        if (job) {
            curl_multi_remove_handle(multi, job->easy);
            complete(*job, tl::unexpected(ForwardError{ForwardError::Stage::send, "the client was shut down"}));
        }
    }
    running.clear();
}

RelayHttpClient::RelayHttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

std::shared_ptr<RelayHttpClient> RelayHttpClient::create(std::string extra_ca_pem) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->multi = curl_multi_init();
    if (impl->multi == nullptr) return nullptr;
    impl->extra_ca_pem = std::move(extra_ca_pem);
    try {
        // Started last, because drive() reads `multi` and `extra_ca_pem` without a lock.
        impl->thread = std::thread([raw = impl.get()] { raw->drive(); });
    } catch (const std::exception&) {
        return nullptr;
    }
    return std::shared_ptr<RelayHttpClient>(new RelayHttpClient(std::move(impl)));
}

RelayHttpClient::~RelayHttpClient() {
    // The flag is set before the wakeup, so the thread finds it as soon as its poll returns.
    m_impl->stopping.store(true);
    curl_multi_wakeup(m_impl->multi);
    if (m_impl->thread.joinable()) {
        if (m_impl->thread.get_id() == std::this_thread::get_id()) {
            // Released from inside a completion: the thread ends by itself, the state must outlive it.
            m_impl->thread.detach();
            (void)m_impl.release();
            return;
        }
        m_impl->thread.join();
    }
    // Jobs the thread did not take over still owe their callers an outcome. After the join they
    // are completed here, on the destroying thread.
    std::deque<std::unique_ptr<Job>> left;
    {
        std::lock_guard guard(m_impl->queue_lock);
        left.swap(m_impl->queue);
    }
    for (auto& job : left) {
        m_impl->complete(*job, tl::unexpected(ForwardError{ForwardError::Stage::send, "the client was shut down"}));
    }
}

void RelayHttpClient::submit(ForwardRequest request, Completion done) {
    auto job = std::make_unique<Job>();
    job->request = std::move(request);
    job->done = std::move(done);
    {
        std::lock_guard guard(m_impl->queue_lock);
        m_impl->queue.push_back(std::move(job));
    }
    curl_multi_wakeup(m_impl->multi);
}

}  // namespace tarnwick::vnc_proxy
