#include "vantrel_io/remote_source.hpp"

#include <cerrno>

#include "http_client.hpp"
#include "remote_file.hpp"

namespace vantrel::io {

namespace {

// What opening one remote object needs: its address, the settings and the shared client.
struct RemoteOpening {
    RemoteTarget target;
    RemoteSettings settings;
    HttpClient* client;
};

las::Result<RemoteOpening> prepare_opening(std::string_view location) {
    las::Result<RemoteTarget> target = resolve(location, process_environment());
    if (!target) return las::fail(std::move(target).error());
    las::Result<RemoteSettings> settings = settings_from_environment();
    if (!settings) return las::fail(std::move(settings).error());
    las::Result<HttpClient*> client = HttpClient::shared();
    if (!client) return las::fail(std::move(client).error());
    return RemoteOpening{std::move(*target), std::move(*settings), *client};
}

}  // namespace

las::Result<std::unique_ptr<const RemoteSource>> open_remote(std::string_view location,
                                                            const std::atomic<bool>* cancel) {
    las::Result<RemoteOpening> opening = prepare_opening(location);
    if (!opening) return las::fail(std::move(opening).error());
    auto file = RemoteFile::open(std::move(opening->target), *opening->client, opening->settings, cancel);
    if (!file) return las::fail(std::move(file).error());
    return std::unique_ptr<const RemoteSource>(std::move(*file));
}

las::Result<std::unique_ptr<const RemoteSource>> open_remote_as_stored(std::string_view location,
                                                                      const StoredLayout& layout,
                                                                      const std::atomic<bool>* cancel) {
    las::Result<RemoteOpening> opening = prepare_opening(location);
    if (!opening) return las::fail(std::move(opening).error());
    return std::unique_ptr<const RemoteSource>(RemoteFile::open_as_stored(
        std::move(opening->target), *opening->client, opening->settings, cancel, layout));
}

std::vector<las::Result<std::unique_ptr<const RemoteSource>>> open_remote_many(
    std::span<const std::string> locations, const std::atomic<bool>* cancel, bool hierarchy_tail) {
    std::vector<las::Result<std::unique_ptr<const RemoteSource>>> opened;
    opened.reserve(locations.size());
    for (std::size_t i = 0; i < locations.size(); ++i) opened.push_back(las::fail(las::Error::io(ECANCELED)));
    las::Result<RemoteSettings> settings = settings_from_environment();
    if (settings && !hierarchy_tail) settings->tail_bytes = RemoteSettings::kMetadataTailBytes;
    las::Result<HttpClient*> client = settings ? HttpClient::shared() : las::fail(settings.error());
    std::vector<RemoteTarget> targets;
    std::vector<std::size_t> resolved;  // the location of each target
    for (std::size_t i = 0; i < locations.size(); ++i) {
        las::Result<RemoteTarget> target = resolve(locations[i], process_environment());
        if (!target) {
            opened[i] = las::fail(std::move(target).error());
        } else if (!client) {
            opened[i] = las::fail(client.error());
        } else {
            targets.push_back(std::move(*target));
            resolved.push_back(i);
        }
    }
    if (targets.empty()) return opened;
    auto files = RemoteFile::open_many(std::move(targets), **client, *settings, cancel);
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (files[k]) {
            opened[resolved[k]] = std::unique_ptr<const RemoteSource>(std::move(*files[k]));
        } else {
            opened[resolved[k]] = las::fail(std::move(files[k]).error());
        }
    }
    return opened;
}

std::size_t remote_connections() {
    las::Result<HttpClient*> client = HttpClient::shared();
    return client ? (*client)->connections() : 8;
}

}  // namespace vantrel::io
