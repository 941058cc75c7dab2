#ifndef SORVO_TRANSPORT_H
#define SORVO_TRANSPORT_H
/*
 * libsorvo_transport: DNS, TLS and the XMPP WebSocket (RFC 7395, subprotocol "xmpp") behind a
 * plain C interface. The library never calls into its user: state changes, received frames and
 * errors wait in a per-handle queue that the user drains with sorvo_transport_poll.
 *
 * Every handle owns a private network thread with its own event loop; the calls below only
 * queue work for it, so none of them waits for DNS, TCP or TLS. Frames sent before the
 * WebSocket is open wait and go out, in order, once it is. Calls on one handle must come from
 * one thread at a time (the binding makes all of them from the main thread).
 *
 * Qt delivers events only while a QCoreApplication exists. In a process that has none, the first
 * sorvo_transport_connect starts one on a private thread of the library; that process must not
 * create its own afterwards. Threads of destroyed handles finish their close handshake (bounded
 * by close_timeout_ms) before the application object goes, or when the library is unloaded.
 *
 * Texts handed out (out pointer + byte count, UTF-8, no terminator needed) belong to the
 * library. They stay valid until the next call on the same handle.
 *
 * TLS always verifies the certificate chain against the system's trust store and the host name.
 * A test server's CA is trusted only when the handle's own settings name it (extra_ca_file, a PEM
 * file read at sorvo_transport_connect); nothing in the process environment adds trust, and
 * there is no switch that turns verification off.
 */
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define SORVO_TRANSPORT_API __declspec(dllexport)
#else
#define SORVO_TRANSPORT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Connection settings, 88 bytes, copied by sorvo_transport_create (the caller frees it right
 * after the call). Texts are UTF-8 with a byte count; a terminator is not required.
 */
typedef struct CTransportConfig {
    const char *host;           /*  0: server host name or address literal */
    uint32_t host_len;          /*  8 */
    uint16_t port;              /* 12: 0 means 443 (wss) or 80 (ws) */
    uint16_t reserved0;         /* 14 */
    uint32_t max_message_mib;   /* 16: largest accepted incoming message in MiB; 0 means 4 */
    uint32_t close_timeout_ms;  /* 20: wait for the server's close frame; 0 means 2000 */
    const char *server_name;    /* 24: name the certificate must carry; null means host */
    uint32_t server_name_len;   /* 32 */
    uint32_t reserved1;         /* 36 */
    const char *reserved_text;  /* 40: unused, pass null */
    uint32_t reserved_text_len; /* 48 */
    int32_t plain_ws;           /* 52: 1 = ws:// without TLS (loopback hosts only), 0 = wss:// */
    const char *path;           /* 56: WebSocket path; empty means "/xmpp-websocket" */
    uint32_t path_len;          /* 64 */
    uint32_t reserved2;         /* 68 */
    const char *extra_ca_file;  /* 72: PEM file of one more trusted CA (wss only); null means none */
    uint32_t extra_ca_file_len; /* 80 */
    uint32_t reserved3;         /* 84 */
} CTransportConfig;

#ifdef __cplusplus
static_assert(sizeof(CTransportConfig) == 88, "CTransportConfig is 88 bytes");
static_assert(offsetof(CTransportConfig, port) == 12, "port at 12");
static_assert(offsetof(CTransportConfig, max_message_mib) == 16, "setting A at 16");
static_assert(offsetof(CTransportConfig, close_timeout_ms) == 20, "setting B at 20");
static_assert(offsetof(CTransportConfig, server_name) == 24, "server name at 24");
static_assert(offsetof(CTransportConfig, reserved_text) == 40, "third text at 40");
static_assert(offsetof(CTransportConfig, plain_ws) == 52, "flag at 52");
static_assert(offsetof(CTransportConfig, path) == 56, "path at 56");
static_assert(offsetof(CTransportConfig, path_len) == 64, "path length at 64");
static_assert(offsetof(CTransportConfig, extra_ca_file) == 72, "extra CA file at 72");
static_assert(offsetof(CTransportConfig, extra_ca_file_len) == 80, "extra CA file length at 80");
#endif

/* Event kinds returned by sorvo_transport_poll. */
enum {
    SORVO_TRANSPORT_EVENT_NONE = 0,
    SORVO_TRANSPORT_EVENT_STATE = 1,
    SORVO_TRANSPORT_EVENT_STANZA = 2,
    SORVO_TRANSPORT_EVENT_ERROR = 3
};

/* State codes of a state event. */
enum {
    SORVO_TRANSPORT_STATE_DISCONNECTED = 0,
    SORVO_TRANSPORT_STATE_CONNECTING = 1,
    SORVO_TRANSPORT_STATE_CONNECTED = 2,
    SORVO_TRANSPORT_STATE_TLS_SUCCESS = 3,
    SORVO_TRANSPORT_STATE_CLOSED = 4, /* the connection ended after it was open */
    SORVO_TRANSPORT_STATE_CONNECTION_FAILURE = 5,
    SORVO_TRANSPORT_STATE_RECONNECTING = 6 /* never sent: the library does not reconnect */
};

/* Codes of an error event. */
enum {
    SORVO_TRANSPORT_ERROR_HOST_NOT_FOUND = 1,
    SORVO_TRANSPORT_ERROR_CONNECT_FAILED = 2,
    SORVO_TRANSPORT_ERROR_TLS = 3,
    SORVO_TRANSPORT_ERROR_HANDSHAKE = 4, /* HTTP upgrade refused, or no "xmpp" subprotocol */
    SORVO_TRANSPORT_ERROR_TIMEOUT = 5,
    SORVO_TRANSPORT_ERROR_CONNECTION_LOST = 6,
    SORVO_TRANSPORT_ERROR_PROTOCOL = 7, /* message too large, invalid frame, queue overflow */
    SORVO_TRANSPORT_ERROR_OTHER = 8
};

/* Statuses of connect and send. */
enum {
    SORVO_TRANSPORT_OK = 0,
    SORVO_TRANSPORT_E_INVALID = -1, /* null handle or bad argument */
    SORVO_TRANSPORT_E_STATE = -2,   /* connect twice, or send before connect/after disconnect */
    SORVO_TRANSPORT_E_UTF8 = -3,    /* send: the bytes are not UTF-8 */
    SORVO_TRANSPORT_E_CONFIG = -4   /* connect: settings refused, see get_last_error */
};

typedef struct SorvoTransport SorvoTransport;

SORVO_TRANSPORT_API SorvoTransport *sorvo_transport_create(const CTransportConfig *config);
SORVO_TRANSPORT_API int32_t sorvo_transport_connect(SorvoTransport *handle);
SORVO_TRANSPORT_API int32_t sorvo_transport_send(SorvoTransport *handle, const uint8_t *bytes, uint32_t count);
SORVO_TRANSPORT_API void sorvo_transport_disconnect(SorvoTransport *handle);
SORVO_TRANSPORT_API void sorvo_transport_destroy(SorvoTransport *handle);
SORVO_TRANSPORT_API int32_t sorvo_transport_poll(SorvoTransport *handle);
SORVO_TRANSPORT_API void sorvo_transport_poll_clear(SorvoTransport *handle);
SORVO_TRANSPORT_API int32_t sorvo_transport_get_polled_state(SorvoTransport *handle);
SORVO_TRANSPORT_API void sorvo_transport_get_polled_stanza(SorvoTransport *handle, const uint8_t **text,
                                                           uint32_t *count);
SORVO_TRANSPORT_API void sorvo_transport_get_polled_error(SorvoTransport *handle, int32_t *code, const uint8_t **text,
                                                          uint32_t *count);
SORVO_TRANSPORT_API void sorvo_transport_get_resolved_host(SorvoTransport *handle, const uint8_t **text,
                                                           uint32_t *count);
SORVO_TRANSPORT_API void sorvo_transport_get_last_error(SorvoTransport *handle, const uint8_t **text, uint32_t *count);
/*
 * Sends a WebSocket ping (RFC 6455 section 5.5.2): the keep-alive of a stream without XMPP stream
 * management, which keeps idle NAT and proxy mappings open. The server's pong is not reported.
 * SORVO_TRANSPORT_E_STATE when not connected; while the WebSocket is still opening the ping
 * is skipped (the opening traffic keeps the connection alive by itself).
 */
SORVO_TRANSPORT_API int32_t sorvo_transport_ping(SorvoTransport *handle);

/*
 * A descriptor that is readable exactly while an event waits for sorvo_transport_poll, so the
 * caller can wait on it in its event loop instead of polling on a timer. The caller only waits
 * on it: it never reads, writes or closes it, and stops waiting before sorvo_transport_destroy,
 * which ends its validity. -1 without a handle or where the platform has no such descriptor.
 */
SORVO_TRANSPORT_API int32_t sorvo_transport_get_wake_fd(SorvoTransport *handle);

/*
 * Test hook, not one of the transport's regular operations: drops the TCP connection at once,
 * without a WebSocket close frame and without the XMPP close element, the way a lost network
 * does. The server sees the connection vanish (stream-management tests resume after it); this
 * side reports SORVO_TRANSPORT_ERROR_CONNECTION_LOST. Does nothing when not connected.
 */
SORVO_TRANSPORT_API void sorvo_transport_test_drop_connection(SorvoTransport *handle);

#ifdef __cplusplus
}
#endif

#endif /* SORVO_TRANSPORT_H */
