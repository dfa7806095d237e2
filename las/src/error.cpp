#include "las/error.hpp"

#include <cstring>

namespace las {

Error Error::io(int errno_value) {
    char buffer[256];
    // GNU strerror_r returns the message, which may not live in `buffer`.
    const char* text = ::strerror_r(errno_value, buffer, sizeof buffer);
    return {ErrorKind::Io, std::string(text) + " (os error " + std::to_string(errno_value) + ")",
            errno_value};
}

}  // namespace las
