#pragma once
// Tile locations that name remote objects: http://, https:// and s3://BUCKET/KEY.
// Everything else is a local path. What a location becomes on the wire (its URL, and
// for S3 its signing) is settled here, from the environment the caller passes in.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "las/error.hpp"

namespace vantrel::io {

// True for http://, https:// and s3:// locations (scheme in any letter case).
bool is_remote(std::string_view location);

// The location as messages may show it: a URL without its user information, query
// string or fragment (where presigned URLs keep their signature). Local paths as given.
std::string display_location(std::string_view location);

// SigV4 signing of S3 requests, when credentials are set.
struct S3Signing {
    std::string region;
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token;  // empty: none
};

struct RemoteTarget {
    std::string url;      // what is requested
    std::string display;  // what messages show: display_location of the tile's location
    std::optional<S3Signing> signing;
    // The certificates trusted over TLS instead of the system's: a file named by
    // CURL_CA_BUNDLE, else by SSL_CERT_FILE (as curl and OpenSSL take them); empty: the system's.
    std::string ca_bundle;
};

// Looks a variable up; unset and empty are both "not set".
using Environment = std::function<std::optional<std::string>(const char* name)>;
Environment process_environment();

// http(s):// as given; s3://BUCKET/KEY as https://BUCKET.s3.REGION.amazonaws.com/KEY
// (AWS_REGION, else AWS_DEFAULT_REGION, else us-east-1), or as ENDPOINT/BUCKET/KEY
// (path style) when AWS_ENDPOINT_URL is set. S3 requests are signed when both
// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are set (with AWS_SESSION_TOKEN when
// set), and anonymous otherwise. CURL_CA_BUNDLE or SSL_CERT_FILE name the certificates
// trusted over TLS (see RemoteTarget::ca_bundle). Fails (ErrorKind::Remote) for a location that is not
// remote or an s3:// location without a bucket or key.
las::Result<RemoteTarget> resolve(std::string_view location, const Environment& environment);

}  // namespace vantrel::io
