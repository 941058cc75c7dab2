// A plain C++ program over libsorvo_transport with no QCoreApplication: the library must work in
// such a process too. Prints one line per polled event ("state N", "stanza TEXT", "error N TEXT").
//
//   transport_probe HOST PORT PATH PLAIN [DOMAIN]
// With DOMAIN, opens the XMPP stream once connected and stops after the stream features;
// otherwise stops at the first error or closed state.
#include "sorvo_transport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: transport_probe HOST PORT PATH PLAIN [DOMAIN]\n");
        return 2;
    }
    const std::string host = argv[1];
    const std::string path = argv[3];
    const std::string domain = argc > 5 ? argv[5] : "";

    CTransportConfig config{};
    config.host = host.c_str();
    config.host_len = uint32_t(host.size());
    config.port = uint16_t(std::atoi(argv[2]));
    config.path = path.c_str();
    config.path_len = uint32_t(path.size());
    config.plain_ws = std::atoi(argv[4]);

    SorvoTransport *handle = sorvo_transport_create(&config);
    if (!handle || sorvo_transport_connect(handle) != 0) {
        std::printf("connect failed\n");
        return 1;
    }
    int result = 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        const int32_t kind = sorvo_transport_poll(handle);
        if (kind == SORVO_TRANSPORT_EVENT_NONE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // a poll loop, like the pump's
            continue;
        }
        const uint8_t *text = nullptr;
        uint32_t count = 0;
        if (kind == SORVO_TRANSPORT_EVENT_STATE) {
            const int32_t state = sorvo_transport_get_polled_state(handle);
            std::printf("state %d\n", state);
            if (state == SORVO_TRANSPORT_STATE_CONNECTED && !domain.empty()) {
                const std::string open =
                    "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" to=\"" + domain + "\" version=\"1.0\"/>";
                sorvo_transport_send(handle, reinterpret_cast<const uint8_t *>(open.data()), uint32_t(open.size()));
            }
            done = state == SORVO_TRANSPORT_STATE_CLOSED;
        } else if (kind == SORVO_TRANSPORT_EVENT_STANZA) {
            sorvo_transport_get_polled_stanza(handle, &text, &count);
            const std::string frame(reinterpret_cast<const char *>(text), count);
            std::printf("stanza %s\n", frame.c_str());
            if (frame.find("features") != std::string::npos) {
                result = 0;
                done = true;
            }
        } else if (kind == SORVO_TRANSPORT_EVENT_ERROR) {
            int32_t code = 0;
            sorvo_transport_get_polled_error(handle, &code, &text, &count);
            std::printf("error %d %.*s\n", code, int(count), reinterpret_cast<const char *>(text));
            result = domain.empty() ? 0 : 1;
            done = true;
        }
        sorvo_transport_poll_clear(handle);
    }
    std::fflush(stdout);
    sorvo_transport_disconnect(handle);
    sorvo_transport_destroy(handle);
    return result;
}
