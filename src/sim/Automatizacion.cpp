/*
 * Stands in for the monitoring software on the receiver's outgoing port, for load tests. It holds
 * one TCP connection to the receiver and cuts the byte stream into DC4-terminated frames. It
 * answers each frame with a single ACK or NAK byte and tallies frames by kind. It also counts
 * acknowledged events whose bytes repeat. Every libuv callback is static and reaches the one
 * instance through `yo`. A 50 ms tick reconnects one second after any close and checks the stop
 * conditions. Termina closes every handle, so that `uv_run` returns, and Ejecuta then prints the
 * report and turns the counts into the exit code.
 */
#include "sim/Automatizacion.h"

#include <csignal>
#include <cstdio>
#include <unordered_set>

#include <uv.h>

#include "sim/Comun.h"
#include "sim/Verifica.h"
#include "tramas/TramasSurgard.h"

namespace sim {
namespace {

// Nanoseconds per second, the unit of `uv_hrtime`; it is also the delay before a reconnect.
constexpr quint64 NS = 1000000000ull;
// Only this many malformed or duplicate frames are printed to stderr; the rest are only counted.
constexpr int MUESTRAS_ERROR = 5;

// One read buffer serves every read: there is one connection on one thread, and Recibe copies each
// byte into `rx` before the next read reuses it.
char bufferLectura[65536];
// Not const because `uv_buf_init` takes a non-const pointer. Responde points libuv at these static
// bytes, so a queued write never refers to freed memory.
char respuestaAck = SG_ACK, respuestaNak = SG_NAK;

// Folds each byte into a 64-bit value by xor, then multiply. Identical frames give identical
// values, and only these values are kept, not the frames.
quint64 Huella(QByteArrayView t) {
    quint64 h = 1469598103934665603ull;
    for (char c : t)
        h = (h ^ uchar(c)) * 1099511628211ull;
    return h;
}

// One connection at a time. Its state goes Cerrada, Conectando, Abierta, Cerrando and back to
// Cerrada. The only changes of state are made in Conecta, alConectar, CierraConexion and alCerrar.
class Automatizacion {
public:
    explicit Automatizacion(const ConfigAutomatizacion& c) : cfg(c) {}
    int Ejecuta();

private:
    // Set by Ejecuta before any handle starts; the static callbacks have no other way to reach the
    // instance.
    static Automatizacion* yo;
    static void alTick(uv_timer_t*);
    static void alSenal(uv_signal_t*, int);
    static void alConectar(uv_connect_t* req, int status);
    static void alReservar(uv_handle_t*, size_t, uv_buf_t* buf);
    static void alLeer(uv_stream_t* s, ssize_t n, const uv_buf_t* buf);
    static void alCerrar(uv_handle_t*);
    static void alEscrito(uv_write_t* req, int);

    void Conecta();
    void Recibe(const char* datos, size_t n);
    void Trama(QByteArrayView t);
    void Responde(char byte);
    void CierraConexion();
    void Termina();
    void Informe() const;

    ConfigAutomatizacion cfg;
    uv_loop_t bucle{};
    uv_tcp_t tcp{};
    uv_timer_t tick{};
    uv_signal_t senales[2]{};
    sockaddr_storage destino{};
    enum class Estado { Cerrada, Conectando, Abierta, Cerrando } estado = Estado::Cerrada;
    // Bytes of the frame being received, up to and including its DC4.
    QByteArray rx;
    bool descartando = false;  // inside an over-long run of bytes, up to its DC4
    bool terminando = false;
    // `uv_hrtime` readings in nanoseconds. `reintento` is the earliest reconnect time.
    // `referenciaInactividad` starts at launch and moves to each event frame, and the inactivity
    // stop is measured from it.
    quint64 inicio = 0, reintento = 0, ultimoEvento = 0, primerEvento = 0, referenciaInactividad = 0;
    // Hashes of the events that were acknowledged. Its size is the "events delivered" figure and
    // what `esperados` is compared with.
    std::unordered_set<quint64> entregados;

    quint64 tramas = 0, eventos = 0, sia = 0, cid58 = 0, heartbeats = 0, naks = 0, malformadas = 0, duplicados = 0;
    quint64 conexiones = 0, fallosConexion = 0, cortes = 0;
    int muestras = 0;
};

Automatizacion* Automatizacion::yo = nullptr;

// Returns 2 when the host cannot be resolved. It returns 1 on any malformed or duplicate frame, on
// no successful connect, or on fewer distinct events than `esperados`; otherwise it returns 0.
int Automatizacion::Ejecuta() {
    yo = this;
    if (!ResuelveDireccion(cfg.host, cfg.puerto, destino)) {
        std::fprintf(stderr, "kestavo-sim automation: cannot resolve host '%s'\n", cfg.host.c_str());
        return 2;
    }
    // A write to a socket the receiver closed then reports an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    uv_loop_init(&bucle);
    uv_timer_init(&bucle, &tick);
    uv_timer_start(&tick, alTick, 50, 50);
    const int numeros[2] = {SIGINT, SIGTERM};
    for (int i = 0; i < 2; ++i) {
        uv_signal_init(&bucle, &senales[i]);
        uv_signal_start(&senales[i], alSenal, numeros[i]);
    }
    inicio = referenciaInactividad = uv_hrtime();
    Conecta();
    // Returns only once every handle is closed; Termina closes the tick, the signals and the
    // connection.
    uv_run(&bucle, UV_RUN_DEFAULT);
    uv_loop_close(&bucle);
    Informe();
    const bool mal = malformadas || duplicados || conexiones == 0
                     || (cfg.esperados > 0 && qint64(entregados.size()) < cfg.esperados);
    return mal ? 1 : 0;
}

void Automatizacion::Conecta() {
    uv_tcp_init(&bucle, &tcp);
    uv_tcp_nodelay(&tcp, 1);
    estado = Estado::Conectando;
    // Freed in alConectar, which also runs at once when the connect cannot even start, so both
    // failures take the same path.
    auto* req = new uv_connect_t;
    const int r = uv_tcp_connect(req, &tcp, reinterpret_cast<const sockaddr*>(&destino), alConectar);
    if (r < 0)
        alConectar(req, r);
}

void Automatizacion::alConectar(uv_connect_t* req, int status) {
    delete req;
    Automatizacion& a = *yo;
    // A connect cancelled by closing the handle, or one whose state has already moved on, is
    // dropped.
    if (status == UV_ECANCELED || a.estado != Estado::Conectando)
        return;
    if (status < 0) {
        // Only the first failure is printed; alCerrar and the tick then retry about once a second
        // without further messages.
        if (a.fallosConexion++ == 0)
            std::fprintf(stderr, "kestavo-sim automation: connect failed: %s (retrying every second)\n",
                         uv_strerror(status));
        a.CierraConexion();
        return;
    }
    ++a.conexiones;
    a.estado = Estado::Abierta;
    // A frame cut short by the previous connection is not carried over into the new one.
    a.rx.clear();
    a.descartando = false;
    if (a.cfg.detallado)
        std::fprintf(stderr, "kestavo-sim automation: connected\n");
    uv_read_start(reinterpret_cast<uv_stream_t*>(&a.tcp), alReservar, alLeer);
}

void Automatizacion::alReservar(uv_handle_t*, size_t, uv_buf_t* buf) {
    *buf = uv_buf_init(bufferLectura, sizeof bufferLectura);
}

void Automatizacion::alLeer(uv_stream_t*, ssize_t n, const uv_buf_t* buf) {
    Automatizacion& a = *yo;
    if (n > 0) {
        a.Recibe(buf->base, size_t(n));
    } else if (n < 0 && a.estado == Estado::Abierta) {
        ++a.cortes;
        if (a.cfg.detallado)
            std::fprintf(stderr, "kestavo-sim automation: connection closed by the receiver\n");
        a.CierraConexion();
    }
}

void Automatizacion::Recibe(const char* datos, size_t n) {
    // If answering ends the run and closes the connection, the rest of this read is dropped.
    for (size_t i = 0; i < n && estado == Estado::Abierta; ++i) {
        const char c = datos[i];
        if (descartando) {
            // Swallows bytes up to and including the DC4, so the next frame starts clean.
            descartando = c != SG_DC4;
            continue;
        }
        rx += c;
        if (c == SG_DC4) {
            Trama(rx);
            // The length limit depends on the frame's first byte. A frame of exactly that length
            // whose last byte is DC4 passes; reaching the limit on any other byte marks it
            // malformed. No answer is sent for it.
            rx.clear();
        } else if (rx.size() >= LargoMaximoSurgard(rx[0])) {
            // No terminator where one belongs: one malformed frame, skipped up to its DC4.
            ++tramas;
            ++malformadas;
            if (muestras++ < MUESTRAS_ERROR)
                std::fprintf(stderr, "kestavo-sim automation: malformed frame '%s'\n", Visible(rx).c_str());
            rx.clear();
            descartando = true;
        }
    }
}

void Automatizacion::Trama(QByteArrayView t) {
    ++tramas;
    const TipoSurgard tipo = RevisaTramaSurgard(t);
    // Counts every frame, heartbeats and malformed ones included. With `nakCada` 3, frames 3, 6, 9
    // and so on are refused.
    const bool nak = cfg.nakCada > 0 && tramas % quint64(cfg.nakCada) == 0;
    if (tipo == TipoSurgard::Malformada) {
        ++malformadas;
        if (muestras++ < MUESTRAS_ERROR)
            std::fprintf(stderr, "kestavo-sim automation: malformed frame '%s'\n", Visible(t).c_str());
        if (!cfg.callado)
            Responde(respuestaNak);
        return;
    }
    if (tipo == TipoSurgard::Heartbeat) {
        ++heartbeats;
    } else {
        sia += tipo == TipoSurgard::EventoSia;
        cid58 += tipo == TipoSurgard::Evento58;
        const quint64 ahora = uv_hrtime();
        ++eventos;
        if (!primerEvento)
            primerEvento = ahora;
        ultimoEvento = referenciaInactividad = ahora;
        // Only an acknowledged event is delivered; sending a refused one again is no duplicate.
        if (!cfg.callado && !nak && !entregados.insert(Huella(t)).second) {
            ++duplicados;
            if (muestras++ < MUESTRAS_ERROR)
                std::fprintf(stderr, "kestavo-sim automation: duplicate event '%s'\n", Visible(t).c_str());
        }
    }
    if (cfg.callado)
        return;
    if (nak)
        ++naks;
    Responde(nak ? respuestaNak : respuestaAck);
    // Checked after the answer, so the last expected event is still acknowledged before the run
    // stops.
    if (cfg.esperados > 0 && qint64(entregados.size()) >= cfg.esperados)
        Termina();
}

// When nothing is queued, the byte is sent directly; otherwise, or if that write fails, it is
// queued behind earlier writes so that answers keep their order.
void Automatizacion::Responde(char byte) {
    auto* s = reinterpret_cast<uv_stream_t*>(&tcp);
    // Compares the byte's value to choose which static variable to point at, because the buffer
    // must outlive the call.
    uv_buf_t b = uv_buf_init(byte == respuestaAck ? &respuestaAck : &respuestaNak, 1);
    if (uv_stream_get_write_queue_size(s) == 0 && uv_try_write(s, &b, 1) == 1)
        return;
    auto* req = new uv_write_t;
    if (uv_write(req, s, &b, 1, alEscrito) < 0)
        delete req;
}

void Automatizacion::alEscrito(uv_write_t* req, int) { delete req; }

// Can be called more than once; it also ends a connect in progress, which then completes with
// UV_ECANCELED.
void Automatizacion::CierraConexion() {
    if (estado == Estado::Cerrada || estado == Estado::Cerrando)
        return;
    estado = Estado::Cerrando;
    uv_close(reinterpret_cast<uv_handle_t*>(&tcp), alCerrar);
}

void Automatizacion::alCerrar(uv_handle_t*) {
    Automatizacion& a = *yo;
    a.estado = Estado::Cerrada;
    // Reconnect in one second. Once Termina has stopped the tick, nothing acts on this value.
    a.reintento = uv_hrtime() + NS;
}

void Automatizacion::alTick(uv_timer_t*) {
    Automatizacion& a = *yo;
    const quint64 ahora = uv_hrtime();
    // The duration limit is checked first. Inactivity is measured from the start until the first
    // event, and from the latest event after that.
    if (a.cfg.duracion > 0 && ahora >= a.inicio + quint64(a.cfg.duracion * 1e9))
        a.Termina();
    else if (a.cfg.inactividad > 0 && ahora >= a.referenciaInactividad + quint64(a.cfg.inactividad * 1e9))
        a.Termina();
    else if (!a.terminando && a.estado == Estado::Cerrada && ahora >= a.reintento)
        a.Conecta();
}

void Automatizacion::alSenal(uv_signal_t*, int) { yo->Termina(); }

// Can be called more than once. The tick and the signals close without callbacks, and the
// connection close is the last handle the loop waits for.
void Automatizacion::Termina() {
    if (terminando)
        return;
    terminando = true;
    uv_timer_stop(&tick);
    uv_close(reinterpret_cast<uv_handle_t*>(&tick), nullptr);
    for (uv_signal_t& s : senales)
        uv_close(reinterpret_cast<uv_handle_t*>(&s), nullptr);
    CierraConexion();
}

void Automatizacion::Informe() const {
    const double ventana = double(uv_hrtime() - inicio) / 1e9;
    const double tramo = double(ultimoEvento - primerEvento) / 1e9;
    const quint64 distintos = entregados.size();
    std::printf("frames:            %llu\n", (unsigned long long)tramas);
    std::printf("events:            %llu\n", (unsigned long long)eventos);
    std::printf("events delivered:  %llu\n", (unsigned long long)distintos);
    std::printf("sia frames:        %llu\n", (unsigned long long)sia);
    std::printf("cid58 frames:      %llu\n", (unsigned long long)cid58);
    std::printf("heartbeats:        %llu\n", (unsigned long long)heartbeats);
    std::printf("naks sent:         %llu\n", (unsigned long long)naks);
    std::printf("malformed:         %llu\n", (unsigned long long)malformadas);
    std::printf("duplicates:        %llu\n", (unsigned long long)duplicados);
    std::printf("connects:          %llu\n", (unsigned long long)conexiones);
    std::printf("closed by peer:    %llu\n", (unsigned long long)cortes);
    std::printf("window s:          %.3f\n", ventana);
    // Rates use distinct delivered events, except in silent mode where nothing is delivered.
    const quint64 cuenta = cfg.callado ? eventos : distintos;
    // Counts gaps between the first and the last event. For example, 101 events spread over 2 s
    // give 100 / 2 = 50.0.
    std::printf("events/s:          %.1f\n", cuenta > 1 && tramo > 0 ? double(cuenta - 1) / tramo : 0.0);
    std::fflush(stdout);
}

}  // namespace

int EjecutaAutomatizacion(const ConfigAutomatizacion& config) {
    Automatizacion a(config);
    return a.Ejecuta();
}

}  // namespace sim
