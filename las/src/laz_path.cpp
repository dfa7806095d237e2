#include "las/writer.hpp"

#include <string>

namespace las {

bool is_laz_path(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string extension = name.substr(dot + 1);
    if (extension.size() != 3) return false;
    const char lower[3] = {static_cast<char>(extension[0] | 0x20), static_cast<char>(extension[1] | 0x20),
                           static_cast<char>(extension[2] | 0x20)};
    return lower[0] == 'l' && lower[1] == 'a' && lower[2] == 'z';
}

}  // namespace las
