#include "vantrel_io/remote_source.hpp"

#include "http_client.hpp"
#include "remote_file.hpp"

namespace vantrel::io {

las::Result<std::unique_ptr<const las::ByteSource>> open_remote(std::string_view location,
                                                               const std::atomic<bool>* cancel) {
    las::Result<RemoteTarget> target = resolve(location, process_environment());
    if (!target) return las::fail(std::move(target).error());
    las::Result<RemoteSettings> settings = settings_from_environment();
    if (!settings) return las::fail(std::move(settings).error());
    las::Result<HttpClient*> client = HttpClient::shared();
    if (!client) return las::fail(std::move(client).error());
    auto file = RemoteFile::open(std::move(*target), **client, *settings, cancel);
    if (!file) return las::fail(std::move(file).error());
    return std::unique_ptr<const las::ByteSource>(std::move(*file));
}

std::size_t remote_connections() {
    las::Result<HttpClient*> client = HttpClient::shared();
    return client ? (*client)->connections() : 8;
}

}  // namespace vantrel::io
