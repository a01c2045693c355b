// The benchmark's limit: a bare server on the same socket layer underneath (libuv, one
// thread) that answers each CR-terminated frame with a fixed 25-byte reply. No parsing,
// no database, no per-frame allocation on the common path.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <uv.h>

namespace {

// The reply starts with '\n' and ends with '\r'. LARGO leaves out the literal's terminating NUL,
// and the static_assert keeps it at the 25 bytes the help text promises.
const char kRespuesta[] = "\nACK-REFERENCIA-00000000\r";
constexpr size_t LARGO = sizeof kRespuesta - 1;
static_assert(LARGO == 25);

// One static buffer serves every connection. The loop runs on one thread, and alLeer finishes
// counting CRs before the next read can reuse the buffer, so nothing ever holds a pointer into it.
char bufferLectura[65536];

// A write request followed by its bytes, in one malloc of sizeof(Escritura) plus the payload. req
// comes first, so the uv_write_t* that alEscrito receives is also the block's address, and freeing
// it releases both.
struct Escritura {
    uv_write_t req;
    char datos[1];
};

// Frees the malloc'd uv_tcp_t, but only once libuv has finished closing the handle.
void alCerrar(uv_handle_t* h) { std::free(h); }

void alEscrito(uv_write_t* req, int) { std::free(req); }

void alReservar(uv_handle_t*, size_t, uv_buf_t* buf) { *buf = uv_buf_init(bufferLectura, sizeof bufferLectura); }

// The common case is one reply with nothing queued. It goes straight from the constant through
// uv_try_write, with no allocation. If only part is sent, the unsent tail is copied and queued.
// Any other case builds one block of N copies; for example, 3 CRs in one read give a single
// 75-byte write.
void Responde(uv_stream_t* s, size_t respuestas) {
    const size_t total = respuestas * LARGO;
    // If bytes from an earlier reply are still queued, a try_write would overtake them, so the
    // queued path keeps them in order.
    if (respuestas == 1 && uv_stream_get_write_queue_size(s) == 0) {
        uv_buf_t b = uv_buf_init(const_cast<char*>(kRespuesta), LARGO);
        const int r = uv_try_write(s, &b, 1);
        // r is the number of bytes sent, or a negative error such as EAGAIN. On an error the whole
        // reply falls through to the queued path.
        if (r == int(LARGO))
            return;
        // For example, if r is 10, the remaining 15 bytes starting at kRespuesta+10 are copied and
        // queued.
        if (r > 0) {
            auto* e = static_cast<Escritura*>(std::malloc(sizeof(Escritura) + LARGO));
            std::memcpy(e->datos, kRespuesta + r, LARGO - size_t(r));
            b = uv_buf_init(e->datos, unsigned(LARGO - size_t(r)));
            // When uv_write fails its callback never runs, so the block is freed here instead.
            if (uv_write(&e->req, s, &b, 1, alEscrito) < 0)
                std::free(e);
            return;
        }
    }
    auto* e = static_cast<Escritura*>(std::malloc(sizeof(Escritura) + total));
    for (size_t i = 0; i < respuestas; ++i)
        std::memcpy(e->datos + i * LARGO, kRespuesta, LARGO);
    uv_buf_t b = uv_buf_init(e->datos, unsigned(total));
    if (uv_write(&e->req, s, &b, 1, alEscrito) < 0)
        std::free(e);
}

// A negative n (end of stream or an error) closes the connection, and alCerrar frees it. Otherwise
// each '\r' earns one reply; the content is never read. A frame split across reads counts only
// when its CR arrives.
void alLeer(uv_stream_t* s, ssize_t n, const uv_buf_t* buf) {
    if (n < 0) {
        uv_close(reinterpret_cast<uv_handle_t*>(s), alCerrar);
        return;
    }
    size_t respuestas = 0;
    // memchr searches only the bytes still unread in this read, and ++p steps past each match. For
    // example, "a\rb\r" counts 2.
    for (const char* p = buf->base; (p = static_cast<const char*>(std::memchr(p, '\r', buf->base + n - p))); ++p)
        ++respuestas;
    if (respuestas)
        Responde(s, respuestas);
}

// The client handle is malloc'd and freed through alCerrar, either when accept fails or when
// reading ends. TCP_NODELAY stops Nagle's algorithm from holding back the small replies.
void alConectar(uv_stream_t* servidor, int status) {
    if (status < 0)
        return;
    auto* c = static_cast<uv_tcp_t*>(std::malloc(sizeof(uv_tcp_t)));
    uv_tcp_init(servidor->loop, c);
    if (uv_accept(servidor, reinterpret_cast<uv_stream_t*>(c)) != 0) {
        uv_close(reinterpret_cast<uv_handle_t*>(c), alCerrar);
        return;
    }
    uv_tcp_nodelay(c, 1);
    uv_read_start(reinterpret_cast<uv_stream_t*>(c), alReservar, alLeer);
}

// Exits immediately, without closing connections or the loop.
void alSenal(uv_signal_t*, int) { std::exit(0); }

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf("Usage: kestavo-referencia [PORT [BACKLOG]]\n"
                    "Listen on 127.0.0.1:PORT (0 or none: a free port) and answer every CR-terminated\n"
                    "frame with a fixed 25-byte reply. Prints 'port N' once listening.\n");
        return 0;
    }
    // With no port, port 0, or text that atoi cannot read, the kernel picks a free port. The
    // backlog defaults to 200.
    const int puerto = argc > 1 ? std::atoi(argv[1]) : 0;
    const int backlog = argc > 2 ? std::atoi(argv[2]) : 200;
    // Ignoring SIGPIPE makes a write to a closed peer return an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    uv_loop_t* bucle = uv_default_loop();
    uv_tcp_t servidor;
    uv_tcp_init(bucle, &servidor);
    sockaddr_in dir{};
    uv_ip4_addr("127.0.0.1", puerto, &dir);
    int r = uv_tcp_bind(&servidor, reinterpret_cast<const sockaddr*>(&dir), 0);
    if (r == 0)
        r = uv_listen(reinterpret_cast<uv_stream_t*>(&servidor), backlog, alConectar);
    if (r != 0) {
        std::fprintf(stderr, "kestavo-referencia: cannot listen on port %d: %s\n", puerto, uv_strerror(r));
        return 1;
    }
    // When port 0 was asked for, the real port is read back. It is printed and flushed at once so
    // that a driver reading stdout through a pipe sees it without waiting.
    sockaddr_in real{};
    int largo = sizeof real;
    uv_tcp_getsockname(&servidor, reinterpret_cast<sockaddr*>(&real), &largo);
    std::printf("port %d\n", ntohs(real.sin_port));
    std::fflush(stdout);
    uv_signal_t senales[2];
    const int numeros[2] = {SIGINT, SIGTERM};
    for (int i = 0; i < 2; ++i) {
        uv_signal_init(bucle, &senales[i]);
        uv_signal_start(&senales[i], alSenal, numeros[i]);
    }
    // The listening handle keeps the loop alive, so this returns only if every handle stops;
    // SIGINT and SIGTERM end the process through alSenal first.
    return uv_run(bucle, UV_RUN_DEFAULT);
}
