/*
 * Implements one accepted TCP connection over libuv. The listener calls Acepta and EmpiezaLectura.
 * From then on, alLeer hands data to the subclass's AlRecibir, out of one shared read buffer.
 * Envia writes directly when it can and otherwise queues a copy, up to a cap. Closing always ends
 * in CierraManija and uv_close; the close callback passes the object to its listener, which
 * destroys it. A connection that fills the buffer pauses until the check phase of the same turn,
 * through the shared pausadas list.
 */
#include "net/Conexion.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include <uv.h>

#include "net/BucleUv.h"
#include "net/Escucha.h"

namespace {
// Data is handled inside the read callback, so one buffer serves every connection; its size is
// also the most one connection brings in per turn of the loop.
char bufferLectura[16384];

// req is the first member, so alEscribir can take the request pointer as the whole record. datos
// owns the bytes until libuv has written them.
struct Escritura {
    uv_write_t req;
    QByteArray datos;
};

// Connections that filled the read buffer stop reading until the check phase of the same turn of
// the loop: each gets one buffer per turn, so one fast sender cannot hold the thread while others
// wait (libuv alone reads up to 32 buffers in a row from one socket).
std::vector<Conexion*> pausadas;
// One check handle serves every paused connection. It is unreferenced, so it alone does not keep
// the loop alive.
uv_check_t revision;
bool revisionLista = false;
}

struct Conexion::Uv {
    static void alReservar(uv_handle_t*, size_t, uv_buf_t* buf);
    static void alLeer(uv_stream_t* s, ssize_t n, const uv_buf_t* buf);
    static void alCerrar(uv_handle_t* h);
    static void alApagar(uv_shutdown_t* req, int status);
    static void alEscribir(uv_write_t* req, int status);
    static void alRevisar(uv_check_t* h);
    static uv_stream_t* Flujo(Conexion& c) { return reinterpret_cast<uv_stream_t*>(c.manija.get()); }
    static uv_handle_t* Manija(Conexion& c) { return reinterpret_cast<uv_handle_t*>(c.manija.get()); }
};

Conexion::Conexion() : manija(std::make_unique<uv_tcp_t>()) {}

Conexion::~Conexion() {
    // A connection destroyed while paused leaves the list, so alRevisar never reaches freed
    // memory.
    if (pausada)
        pausadas.erase(std::remove(pausadas.begin(), pausadas.end(), this), pausadas.end());
}

void Conexion::Uv::alReservar(uv_handle_t*, size_t, uv_buf_t* buf) {
    *buf = uv_buf_init(bufferLectura, sizeof bufferLectura);
}

void Conexion::Uv::alLeer(uv_stream_t* s, ssize_t n, const uv_buf_t* buf) {
    auto* c = static_cast<Conexion*>(s->data);
    if (n > 0) {
        // Bytes that arrive after a close has started are dropped without reaching the handler.
        if (c->estado != Estado::Cerrando) {
            // Handlers catch their own errors; whatever is left must not unwind through libuv.
            try {
                c->AlRecibir(QByteArrayView(buf->base, n));
            } catch (...) {
            }
        }
        // A read that filled all 16384 bytes suggests more is waiting, so reading stops until the
        // check phase. A short read means the socket is drained, and reading continues.
        if (n == ssize_t(sizeof bufferLectura) && c->estado != Estado::Cerrando && !c->pausada) {
            uv_read_stop(s);
            c->pausada = true;
            pausadas.push_back(c);
            if (!revisionLista) {
                uv_check_init(BucleUv::global().loop(), &revision);
                uv_unref(reinterpret_cast<uv_handle_t*>(&revision));
                revisionLista = true;
            }
            // Started on each pause. The check phase comes after this turn's polling, so the
            // paused connections resume in the same turn.
            uv_check_start(&revision, Uv::alRevisar);
        }
    } else if (n < 0) {
        c->Cierra();
    }
}

void Conexion::Uv::alRevisar(uv_check_t* h) {
    uv_check_stop(h);
    std::vector<Conexion*> lista;
    // Swapping leaves an empty list for connections that pause on later reads.
    lista.swap(pausadas);
    for (Conexion* c : lista)
        c->Reanuda();
}

void Conexion::Reanuda() {
    pausada = false;
    // A connection that began closing while paused does not read again.
    if (estado != Estado::Cerrando)
        uv_read_start(Uv::Flujo(*this), Uv::alReservar, Uv::alLeer);
}

bool Conexion::Envia(QByteArrayView datos) {
    // Both Apagando and Cerrando refuse, so nothing is written after a graceful close has begun.
    if (estado != Estado::Abierta) {
        errorEnvio = QStringLiteral("la conexión se está cerrando");
        return false;
    }
    if (datos.isEmpty())
        return true;
    auto* s = Uv::Flujo(*this);
    qsizetype enviado = 0;
    // A direct write is tried only when nothing is queued; otherwise these bytes could overtake
    // earlier ones.
    if (uv_stream_get_write_queue_size(s) == 0) {
        uv_buf_t b = uv_buf_init(const_cast<char*>(datos.data()), unsigned(datos.size()));
        const int r = uv_try_write(s, &b, 1);
        if (r >= 0)
            enviado = r;
        else if (r != UV_EAGAIN) {
            errorEnvio = TextoErrorUv(r);
            return false;
        }
    }
    if (enviado == datos.size())
        return true;
    // The bytes already queued plus this call's unsent tail. For example, 60000 bytes queued plus
    // 8000 new bytes gives 68000, which is above 65536, so the connection is aborted.
    const qsizetype pendientes = qsizetype(uv_stream_get_write_queue_size(s)) + datos.size() - enviado;
    if (pendientes > (escucha ? escucha->MaxPorEnviar : MAX_POR_ENVIAR)) {
        errorEnvio = QStringLiteral("el otro extremo no lee (%1 bytes por enviar)").arg(pendientes);
        if (escucha && escucha->AlDesbordar) {
            try {
                escucha->AlDesbordar(*this, pendientes);
            } catch (...) {
            }
        }
        // Aborted after the overflow callback, which can still read the connection's address and
        // counts.
        Aborta();
        return false;
    }
    auto* e = new Escritura;
    // The view may not outlive this call, so the unsent part is copied into the record that the
    // write callback frees.
    e->datos = datos.sliced(enviado).toByteArray();
    uv_buf_t b = uv_buf_init(e->datos.data(), unsigned(e->datos.size()));
    if (const int r = uv_write(&e->req, s, &b, 1, Uv::alEscribir); r != 0) {
        delete e;
        errorEnvio = TextoErrorUv(r);
        return false;
    }
    // A run of the loop lets libuv pick up the write that was queued outside its callbacks.
    BucleUv::global().Programa();
    return true;
}

void Conexion::Uv::alEscribir(uv_write_t* req, int status) {
    auto* e = reinterpret_cast<Escritura*>(req);
    auto* c = static_cast<Conexion*>(req->handle->data);
    // The record is freed before any close; the connection is not needed for that.
    delete e;
    // UV_ECANCELED comes from writes cut off by a close already under way, so it does not close
    // again.
    if (status < 0 && status != UV_ECANCELED && c)
        c->Cierra();
}

void Conexion::CierraDiferido() {
    if (estado != Estado::Abierta)
        return;
    // Apagando blocks further Envia. uv_shutdown completes after the queued writes, and alApagar
    // then closes.
    estado = Estado::Apagando;
    auto* req = new uv_shutdown_t;
    // If the shutdown cannot be queued, the connection closes at once.
    if (uv_shutdown(req, Uv::Flujo(*this), Uv::alApagar) != 0) {
        delete req;
        Cierra();
        return;
    }
    BucleUv::global().Programa();
}

void Conexion::Uv::alApagar(uv_shutdown_t* req, int) {
    auto* c = static_cast<Conexion*>(req->handle->data);
    delete req;
    // The close follows whatever status the shutdown reports.
    c->Cierra();
}

void Conexion::CierraYa() {
    Cierra();
}

void Conexion::Aborta() {
    if (estado == Estado::Cerrando)
        return;
    // uv_tcp_close_reset refuses a socket being shut down, which is exactly the hung case.
    struct linger l = {1, 0};
    // Linger on with a zero timeout makes the close send a reset instead of a FIN. Without a
    // descriptor (-1) the close is graceful.
    if (descriptor >= 0)
        setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Cierra();
}

void Conexion::Cierra() {
    // Closing is idempotent: a second close would pass the same handle to uv_close twice.
    if (estado == Estado::Cerrando)
        return;
    CierraManija();
    BucleUv::global().Programa();
}

void Conexion::CierraManija() {
    // Set before uv_close, so callbacks that run before the close completes see Cerrando.
    estado = Estado::Cerrando;
    uv_close(Uv::Manija(*this), Uv::alCerrar);
}

int Conexion::Acepta(uv_tcp_s* servidor) {
    // The handle is initialised and linked to the object before the accept, so the close callback
    // can find the object even when the accept fails.
    uv_tcp_init(BucleUv::global().loop(), manija.get());
    manija->data = this;
    if (const int r = uv_accept(reinterpret_cast<uv_stream_t*>(servidor), Uv::Flujo(*this)); r != 0)
        return r;
    uv_os_fd_t fd;
    if (uv_fileno(Uv::Manija(*this), &fd) == 0)
        descriptor = fd;
    sockaddr_storage par{};
    int largo = sizeof par;
    // The peer address stays empty and the port 0 when the peer cannot be read.
    if (uv_tcp_getpeername(manija.get(), reinterpret_cast<sockaddr*>(&par), &largo) == 0) {
        char texto[64] = {};
        if (par.ss_family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&par);
            uv_ip6_name(a, texto, sizeof texto);
            puerto = ntohs(a->sin6_port);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&par);
            uv_ip4_name(a, texto, sizeof texto);
            puerto = ntohs(a->sin_port);
        }
        direccion = QString::fromLatin1(texto);
    }
    return 0;
}

void Conexion::EmpiezaLectura() {
    uv_read_start(Uv::Flujo(*this), Uv::alReservar, Uv::alLeer);
}

void Conexion::Uv::alCerrar(uv_handle_t* h) {
    auto* c = static_cast<Conexion*>(h->data);
    // Retira erases the owning list entry, which destroys this object and its handle, so nothing
    // uses c after this call.
    c->escucha->Retira(c);
}
