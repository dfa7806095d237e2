#include "vantrel_io/location.hpp"

#include <cctype>
#include <cstdlib>

namespace vantrel::io {
namespace {

bool starts_with_scheme(std::string_view location, std::string_view scheme) {
    // A location shorter than the scheme cannot start with it, and this check keeps the loop below
    // in bounds.
    if (location.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(location[i])) != scheme[i]) return false;
    }
    return true;
}

bool is_s3(std::string_view location) { return starts_with_scheme(location, "s3://"); }

las::Error remote_error(std::string message) { return {las::ErrorKind::Remote, std::move(message)}; }

// S3 keys may hold any byte; the path carries them percent-encoded, '/' kept.
std::string encode_key(std::string_view key) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : key) {
        // Unreserved characters pass through, and so does '/', so the key's separators keep their
        // meaning in the URL path.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high nibble comes first, then the low one: a space (0x20) becomes %20.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace

bool is_remote(std::string_view location) {
    return starts_with_scheme(location, "http://") || starts_with_scheme(location, "https://") || is_s3(location);
}

std::string display_location(std::string_view location) {
    if (!is_remote(location)) return std::string(location);
    location = location.substr(0, location.find_first_of("?#"));
    // is_remote matched a scheme, so find("://") is not npos, and `authority` is the first byte
    // after it.
    const size_t authority = location.find("://") + 3;
    // The authority ends at the first '/' after it, or at the end when there is no path; min
    // clamps npos to the size.
    const size_t authority_end = std::min(location.find('/', authority), location.size());
    const size_t at = location.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority) return std::string(location);
    return std::string(location.substr(0, authority)) + std::string(location.substr(at + 1));
}

Environment process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // An empty variable counts as unset, so callers' value_or fallbacks apply to it.
        if (value == nullptr || *value == '\0') return std::nullopt;
        return std::string(value);
    };
}

las::Result<RemoteTarget> resolve(std::string_view location, const Environment& environment) {
    RemoteTarget target;
    target.display = display_location(location);
    if (!is_remote(location)) return las::fail(remote_error("not a remote location: " + target.display));
    // CURL_CA_BUNDLE takes precedence over SSL_CERT_FILE; with neither set, the bundle is the
    // empty string.
    target.ca_bundle = environment("CURL_CA_BUNDLE").value_or(environment("SSL_CERT_FILE").value_or(""));
    if (!is_s3(location)) {
        target.url = std::string(location);
        return target;
    }
    const std::string_view path = location.substr(5);
    const size_t slash = path.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == path.size())
        return las::fail(remote_error("an S3 location is s3://BUCKET/KEY: " + target.display));
    const std::string bucket(path.substr(0, slash));
    const std::string key = encode_key(path.substr(slash + 1));

    // AWS_REGION takes precedence over AWS_DEFAULT_REGION, with a fixed default after both; the
    // region is used for the host name and for signing.
    const std::string region = environment("AWS_REGION").value_or(environment("AWS_DEFAULT_REGION").value_or("us-east-1"));
    if (std::optional<std::string> endpoint = environment("AWS_ENDPOINT_URL")) {
        while (!endpoint->empty() && endpoint->back() == '/') endpoint->pop_back();
        target.url = *endpoint + "/" + bucket + "/" + key;
    } else {
        target.url = "https://" + bucket + ".s3." + region + ".amazonaws.com/" + key;
    }
    std::optional<std::string> key_id = environment("AWS_ACCESS_KEY_ID");
    std::optional<std::string> secret = environment("AWS_SECRET_ACCESS_KEY");
    // If either credential is missing, signing stays unset; the session token is optional and is
    // empty when unset.
    if (key_id && secret) {
        target.signing = S3Signing{region, std::move(*key_id), std::move(*secret),
                                   environment("AWS_SESSION_TOKEN").value_or("")};
    }
    return target;
}

}  // namespace vantrel::io
