/*
 * Simulates many alarm communicators on one libuv thread, each a Com with its own TCP handle, to
 * load a receiver. A 5 ms tick drives everything. It starts connects from `porConectar` up to the
 * ramp limit. Once every first attempt has settled, it opens the measuring window and hands out
 * events at the configured rate. It also sends due polls and fails frames left unanswered. Each
 * Com has at most one frame outstanding. Work that comes due while it waits is kept as
 * `eventosPendientes` or `pollPendiente`, and Siguiente sends it after the answer. Answers are
 * checked against the expected acknowledgement, and latencies are recorded. Storm mode connects
 * everything at once and sends one frame per Com.
 */
#include "sim/Comunicadores.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include <uv.h>

#include "sim/Comun.h"
#include "sim/Latencias.h"
#include "sim/Verifica.h"

namespace sim {
namespace {

// Libre is connected with nothing outstanding; Esperando has sent one frame and awaits its answer.
enum class Estado : quint8 { Cerrada, Conectando, Libre, Esperando, Cerrando };
enum class Clase : quint8 { Poll, Evento };

constexpr int MAX_RESPUESTA = 160;  // longer than any acceptable answer
constexpr quint64 NS = 1000000000ull;
// Granularity of connect scheduling, of the event rate and of poll due times.
constexpr quint64 TICK_MS = 5;
constexpr int MUESTRAS_ERROR = 5;  // faults described on stderr, the rest only counted

// One simulated communicator; kept small, 10,000 of them share one thread. Its account,
// MAC and expected answer are derived again when needed rather than stored.
struct Com {
    // `tcp.data` points back at the Com, so the Com must never move; `coms` is allocated once.
    uv_tcp_t tcp;
    quint64 enviadoNs = 0;
    quint32 indice = 0;
    quint32 eventos = 0;  // events sent, numbers the next one
    quint16 seq = 0;
    quint16 generacion = 0;  // bumped on every close, to drop stale poll schedule entries
    // Events assigned while a frame was outstanding, sent one at a time after each answer; Tick
    // stops adding at 0xFFFF.
    quint16 eventosPendientes = 0;
    Estado estado = Estado::Cerrada;
    Clase clase = Clase::Poll;
    bool ntcom = false;
    // A poll came due while waiting; it goes out after the answer unless pending events come
    // first.
    bool pollPendiente = false;
    bool reconectar = false;
    bool intentada = false;  // its first connect attempt has completed
    bool terminada = false;  // storm: its one frame has an outcome
    // Bytes of answer received so far in `rx`; they never exceed MAX_RESPUESTA.
    quint8 nrx = 0;
    char rx[MAX_RESPUESTA];
};

// Carries the Com's generation from when it was queued; after a close the numbers differ and the
// entry is skipped.
struct Programado {
    quint64 cuando;
    quint32 indice;
    quint16 generacion;
};

// The request comes first, so the pointer libuv hands to alEscrito is the start of the malloc'd
// block. The block is allocated with room for the unsent tail after the struct.
struct Escritura {
    uv_write_t req;
    char datos[1];
};

// Shared by every connection: reads run on one thread, and Recibe copies into the Com's `rx`
// before returning.
char bufferLectura[65536];

class Simulador {
public:
    explicit Simulador(const ConfigComunicadores& c) : cfg(c) {}
    int Ejecuta();

private:
    static Simulador* yo;

    static void alTick(uv_timer_t*);
    static void alSenal(uv_signal_t*, int);
    static void alConectar(uv_connect_t* req, int status);
    static void alReservar(uv_handle_t*, size_t, uv_buf_t* buf);
    static void alLeer(uv_stream_t* s, ssize_t n, const uv_buf_t* buf);
    static void alCerrar(uv_handle_t* h);
    static void alEscrito(uv_write_t* req, int status);

    Identidad IdentidadDe(quint32 indice) const;
    void Tick();
    void Conecta(Com& c);
    void Envia(Com& c, Clase clase);
    void Escribe(Com& c, const QByteArray& trama);
    void Siguiente(Com& c);
    void Recibe(Com& c, const char* datos, size_t n);
    Revision Revisa(const Com& c) const;
    void Falla(Com& c, bool erronea, const char* que, QByteArrayView recibido);
    void Termina(Com& c);
    void Cierra(Com& c, bool reconectar);
    void ProgramaPoll(Com& c);
    void IniciaVentana();
    void Para();
    void CierraTodo();
    void Informe() const;

    ConfigComunicadores cfg;
    uv_loop_t bucle{};
    uv_timer_t tick{};
    uv_signal_t senales[2]{};
    sockaddr_storage destino{};
    // Sized once in Ejecuta and never resized, so the `data` pointers into it stay valid.
    std::unique_ptr<Com[]> coms;
    quint32 n = 0;
    quint64 esperaNs = 0;

    std::deque<Programado> porConectar;  // due times ascending: entries get a fixed delay
    // Also ascending: every entry is pushed at the current time plus the same `pollCada`.
    std::deque<Programado> polls;
    // Connects in progress; outside storm mode, Tick keeps this below `cfg.rampa`.
    int conectando = 0;
    int conectadas = 0;
    int maxConectadas = 0;
    // Coms whose first connect has completed, whether it worked or not; the window opens when this
    // reaches n.
    quint32 intentadas = 0;
    quint32 terminadas = 0;
    quint32 cursorEventos = 0;
    // Events handed out since the window opened; Tick compares it with what the rate calls for.
    quint64 eventosAsignados = 0;
    // Frames sent and neither answered nor failed; stopping waits for this to reach zero.
    quint64 enVuelo = 0;

    quint64 inicio = 0, inicioVentana = 0, finVentana = 0, finReal = 0, ultimaRespuesta = 0, ultimoBarrido = 0;
    bool enVentana = false, parando = false, cerrandoTodo = false;
    double cpuInicio = -1, cpuFin = -1, cpuPropioInicio = 0, cpuPropioFin = 0;
    long rssVigilado = -1;

    quint64 enviadas = 0, pollsEnviados = 0, eventosEnviados = 0;
    quint64 respondidas = 0, eventosRespondidos = 0, respondidasVentana = 0;
    quint64 erroneas = 0, sinRespuesta = 0, fallosConexion = 0, cerradasPorPar = 0, conexiones = 0;
    int muestras = 0;
    Latencias latencias;
};

Simulador* Simulador::yo = nullptr;

// Accounts and MACs cycle through their ranges by index. With accounts 1000..1003, index 6 gets
// 1000 + 6 % 4 = 1002. The account width is 4 except under DC-09, where the Com's form decides.
Identidad Simulador::IdentidadDe(quint32 indice) const {
    const quint64 cuentas = quint64(cfg.cuentaUltima - cfg.cuentaPrimera) + 1;
    const quint64 macs = cfg.macUltima - cfg.macPrimera + 1;
    const int ancho = cfg.protocolo == Protocolo::DC09 ? FormaDC09De(indice).anchoCuenta : 4;
    return {Decimal(cfg.cuentaPrimera + indice % cuentas, ancho), Hex(cfg.macPrimera + indice % macs, 12)};
}

int Simulador::Ejecuta() {
    yo = this;
    n = quint32(cfg.cuenta);
    esperaNs = quint64(cfg.espera * 1e9);
    if (!ResuelveDireccion(cfg.host, cfg.puerto, destino)) {
        std::fprintf(stderr, "kestavo-sim communicators: cannot resolve host '%s'\n", cfg.host.c_str());
        return 2;
    }
    // One descriptor per Com plus a margin for the loop's own.
    SubeLimiteDescriptores(long(n) + 32);
    std::signal(SIGPIPE, SIG_IGN);

    uv_loop_init(&bucle);
    coms = std::make_unique<Com[]>(n);
    for (quint32 i = 0; i < n; ++i) {
        coms[i].indice = i;
        // Under the mixed protocol, odd indices speak NTCOM and even ones SIA.
        coms[i].ntcom = cfg.protocolo == Protocolo::NTCOM || (cfg.protocolo == Protocolo::Mezcla && i % 2 == 1);
        // Every Com is queued due at once, in index order.
        porConectar.push_back({0, i, 0});
    }
    uv_timer_init(&bucle, &tick);
    uv_timer_start(&tick, alTick, 0, TICK_MS);
    const int numeros[2] = {SIGINT, SIGTERM};
    for (int i = 0; i < 2; ++i) {
        uv_signal_init(&bucle, &senales[i]);
        uv_signal_start(&senales[i], alSenal, numeros[i]);
        // Unreferenced so they do not keep the loop alive; the loop ends once the tick and all
        // sockets are closed.
        uv_unref(reinterpret_cast<uv_handle_t*>(&senales[i]));
    }
    inicio = uv_hrtime();
    if (cfg.tormenta) {
        IniciaVentana();
        // All at once: every connect is issued before the loop runs a single callback.
        while (!porConectar.empty()) {
            Conecta(coms[porConectar.front().indice]);
            porConectar.pop_front();
        }
    }
    uv_run(&bucle, UV_RUN_DEFAULT);
    uv_loop_close(&bucle);
    Informe();
    // Exit 1 on any wrong or missing answer, any failed connect, or a storm in which fewer than n
    // answered.
    const bool mal = erroneas || sinRespuesta || fallosConexion || (cfg.tormenta && respondidas < n);
    return mal ? 1 : 0;
}

void Simulador::alTick(uv_timer_t*) { yo->Tick(); }

void Simulador::alSenal(uv_signal_t*, int) {
    // A second interrupt gives up waiting for answers.
    if (yo->parando)
        yo->CierraTodo();
    else
        yo->Para();
}

void Simulador::Tick() {
    const quint64 ahora = uv_hrtime();
    // The queue is ascending, so the first entry not yet due ends the scan. Entries whose Com is
    // no longer Cerrada are dropped.
    while (!parando && !porConectar.empty() && porConectar.front().cuando <= ahora
           && (cfg.tormenta || conectando < cfg.rampa)) {
        Com& c = coms[porConectar.front().indice];
        porConectar.pop_front();
        if (c.estado == Estado::Cerrada)
            Conecta(c);
    }
    // The window waits for every first connect to settle, so setup time is kept out of the rate
    // figures.
    if (!enVentana && !parando && intentadas == n)
        IniciaVentana();

    if (enVentana && !parando && cfg.eventosSeg > 0 && conectadas > 0 && ahora > inicioVentana) {
        // Events owed so far. At 200 events/s and 1.5 s into the window, 300 are due; each tick
        // hands out the shortfall.
        const quint64 debidos = quint64(cfg.eventosSeg * double(ahora - inicioVentana) / 1e9);
        // Round robin over connected communicators; one busy takes it after its answer.
        for (quint32 revisadas = 0; eventosAsignados < debidos && revisadas < n; ++revisadas) {
            Com& c = coms[cursorEventos];
            cursorEventos = (cursorEventos + 1) % n;
            if (c.estado == Estado::Libre) {
                ++eventosAsignados;
                Envia(c, Clase::Evento);
                revisadas = 0;
            } else if (c.estado == Estado::Esperando && c.eventosPendientes < 0xFFFF) {
                ++eventosAsignados;
                ++c.eventosPendientes;
                revisadas = 0;
            }
        }
    }

    // Polls for a Com that closed since being queued carry an old generation and are skipped.
    while (!parando && !polls.empty() && polls.front().cuando <= ahora) {
        const Programado p = polls.front();
        polls.pop_front();
        Com& c = coms[p.indice];
        if (c.generacion != p.generacion)
            continue;
        if (c.estado == Estado::Libre)
            Envia(c, Clase::Poll);
        else if (c.estado == Estado::Esperando)
            c.pollPendiente = true;
    }

    // Timeouts are swept every 250 ms, so a missing answer is noticed up to that much later than
    // `espera`.
    if (ahora - ultimoBarrido >= 250 * 1000000ull) {
        ultimoBarrido = ahora;
        for (quint32 i = 0; i < n; ++i) {
            Com& c = coms[i];
            if (c.estado == Estado::Esperando && ahora > c.enviadoNs + esperaNs)
                Falla(c, false, "no answer", {});
        }
    }

    if (cfg.tormenta && !parando && terminadas == n)
        Para();
    if (enVentana && !parando && ahora >= finVentana)
        Para();
    // After Para, no new traffic starts. Closing waits until every outstanding answer arrives, or
    // until `espera` plus half a second past the stop.
    if (parando && !cerrandoTodo && (enVuelo == 0 || ahora > finReal + esperaNs + 500 * 1000000ull))
        CierraTodo();
}

// Siguiente starts back-to-back traffic on every idle Com; the watched process's CPU reading
// starts the comparison.
void Simulador::IniciaVentana() {
    enVentana = true;
    inicioVentana = uv_hrtime();
    finVentana = inicioVentana + quint64(cfg.duracion * 1e9);
    if (cfg.pidVigilado)
        cpuInicio = SegundosCpu(cfg.pidVigilado);
    cpuPropioInicio = SegundosCpuPropios();
    for (quint32 i = 0; i < n; ++i)
        Siguiente(coms[i]);
    if (!cfg.tormenta && cfg.detallado)
        std::fprintf(stderr, "kestavo-sim: %d connected after %.2f s, measuring\n", conectadas,
                     double(inicioVentana - inicio) / 1e9);
}

// Can be called more than once. If the window never opened, it opens and closes at this instant,
// giving a zero-length window.
void Simulador::Para() {
    if (parando)
        return;
    parando = true;
    finReal = uv_hrtime();
    cpuPropioFin = SegundosCpuPropios();
    if (!enVentana) {
        enVentana = true;
        inicioVentana = finReal;
        cpuPropioInicio = cpuPropioFin;
    }
    if (cfg.pidVigilado) {
        cpuFin = SegundosCpu(cfg.pidVigilado);
        rssVigilado = MemoriaKb(cfg.pidVigilado, "VmRSS");
    }
}

// Can be called more than once. Frames still outstanding count as unanswered. Every Com is closed
// without reconnecting, along with the tick and the signals, which lets the loop end.
void Simulador::CierraTodo() {
    if (cerrandoTodo)
        return;
    cerrandoTodo = true;
    parando = true;
    uv_timer_stop(&tick);
    uv_close(reinterpret_cast<uv_handle_t*>(&tick), nullptr);
    for (uv_signal_t& s : senales)
        uv_close(reinterpret_cast<uv_handle_t*>(&s), nullptr);
    for (quint32 i = 0; i < n; ++i) {
        Com& c = coms[i];
        if (c.estado == Estado::Esperando) {
            ++sinRespuesta;
            Termina(c);
        }
        if (c.estado != Estado::Cerrada)
            Cierra(c, false);
    }
}

void Simulador::Conecta(Com& c) {
    uv_tcp_init(&bucle, &c.tcp);
    c.tcp.data = &c;
    uv_tcp_nodelay(&c.tcp, 1);
    auto* req = new uv_connect_t;
    req->data = &c;
    c.estado = Estado::Conectando;
    ++conectando;
    // The request is freed in alConectar, on success or failure.
    const int r = uv_tcp_connect(req, &c.tcp, reinterpret_cast<const sockaddr*>(&destino), alConectar);
    if (r < 0) {
        // Reported like a failed connect, through the same path.
        req->handle = reinterpret_cast<uv_stream_t*>(&c.tcp);
        alConectar(req, r);
    }
}

void Simulador::alConectar(uv_connect_t* req, int status) {
    Com& c = *static_cast<Com*>(req->data);
    delete req;
    Simulador& s = *yo;
    // Decremented before any check, because every connect request ends here exactly once.
    --s.conectando;
    if (status == UV_ECANCELED || c.estado != Estado::Conectando)
        return;
    if (!c.intentada) {
        c.intentada = true;
        ++s.intentadas;
    }
    // The Com never counted as connected, so it is closed here rather than through Cierra.
    // alCerrar queues the reconnect.
    if (status < 0) {
        ++s.fallosConexion;
        if (s.muestras++ < MUESTRAS_ERROR)
            std::fprintf(stderr, "kestavo-sim: connection %u: connect failed: %s\n", c.indice, uv_strerror(status));
        s.Termina(c);
        c.estado = Estado::Cerrando;
        c.reconectar = true;
        uv_close(reinterpret_cast<uv_handle_t*>(&c.tcp), alCerrar);
        return;
    }
    ++s.conexiones;
    c.estado = Estado::Libre;
    if (++s.conectadas > s.maxConectadas)
        s.maxConectadas = s.conectadas;
    uv_read_start(reinterpret_cast<uv_stream_t*>(&c.tcp), alReservar, alLeer);
    // Connected during shutdown: it stays silent and is closed by CierraTodo.
    if (s.parando)
        return;
    // The first frame goes at once: the receiver drops a connection that stays silent.
    s.Envia(c, s.cfg.eventosSeguidos ? Clase::Evento : Clase::Poll);
}

// The next poll is timed from this send, so the interval runs send to send, even if the answer is
// slow.
void Simulador::ProgramaPoll(Com& c) {
    if (cfg.pollCada > 0 && !cfg.pollsSeguidos && !cfg.tormenta)
        polls.push_back({uv_hrtime() + quint64(cfg.pollCada * 1e9), c.indice, c.generacion});
}

void Simulador::Envia(Com& c, Clase clase) {
    const Identidad id = IdentidadDe(c.indice);
    // Sequence numbers cycle 1..9999: 0 gives 1, and 9999 gives 9999 % 9999 + 1 = 1.
    c.seq = quint16(c.seq % 9999 + 1);
    QByteArray trama;
    const bool dc09 = cfg.protocolo == Protocolo::DC09;
    // Only DC-09 frames carry a time stamp.
    const QDateTime ahora = dc09 ? QDateTime::currentDateTimeUtc() : QDateTime();
    if (clase == Clase::Evento) {
        const EventoCID e = EventoNumero(c.eventos++);
        trama = c.ntcom ? EventoNTCOM(c.seq, id, e)
                : dc09  ? EventoDC09(c.seq, id, FormaDC09De(c.indice), e, cfg.clave, ahora)
                        : EventoSIA(c.seq, id, e);
        ++eventosEnviados;
    } else {
        trama = c.ntcom ? PollNTCOM(id) : dc09 ? PollDC09(c.seq, id, FormaDC09De(c.indice), cfg.clave, ahora) : PollSIA(c.seq, id);
        ++pollsEnviados;
        ProgramaPoll(c);
    }
    c.clase = clase;
    c.estado = Estado::Esperando;
    c.enviadoNs = uv_hrtime();
    ++enviadas;
    ++enVuelo;
    Escribe(c, trama);
}

// The frame is sent directly when nothing is queued. On a partial write or EAGAIN, the unsent tail
// is copied, because `trama` belongs to the caller and dies on return. For example, if 25 of 40
// bytes go out, 15 are queued.
void Simulador::Escribe(Com& c, const QByteArray& trama) {
    auto* s = reinterpret_cast<uv_stream_t*>(&c.tcp);
    uv_buf_t b = uv_buf_init(const_cast<char*>(trama.data()), unsigned(trama.size()));
    int r = uv_stream_get_write_queue_size(s) == 0 ? uv_try_write(s, &b, 1) : UV_EAGAIN;
    if (r == trama.size())
        return;
    // A hard error is treated as a missed answer, and the Com reconnects.
    if (r < 0 && r != UV_EAGAIN) {
        Falla(c, false, "send failed", {});
        return;
    }
    const size_t hecho = r > 0 ? size_t(r) : 0, resto = size_t(trama.size()) - hecho;
    auto* e = static_cast<Escritura*>(std::malloc(sizeof(Escritura) + resto));
    std::memcpy(e->datos, trama.data() + hecho, resto);
    b = uv_buf_init(e->datos, unsigned(resto));
    if (uv_write(&e->req, s, &b, 1, alEscrito) < 0) {
        std::free(e);
        Falla(c, false, "send failed", {});
    }
}

// Frees the whole Escritura block, because its request is the first member.
void Simulador::alEscrito(uv_write_t* req, int) { std::free(req); }

void Simulador::alReservar(uv_handle_t*, size_t, uv_buf_t* buf) {
    *buf = uv_buf_init(bufferLectura, sizeof bufferLectura);
}

void Simulador::alLeer(uv_stream_t* s, ssize_t nleido, const uv_buf_t* buf) {
    Com& c = *static_cast<Com*>(s->data);
    Simulador& sim = *yo;
    if (nleido > 0) {
        sim.Recibe(c, buf->base, size_t(nleido));
    } else if (nleido < 0 && (c.estado == Estado::Libre || c.estado == Estado::Esperando)) {
        ++sim.cerradasPorPar;
        if (c.estado == Estado::Esperando)
            sim.Falla(c, false, "connection closed before the answer", {});
        else
            sim.Cierra(c, true);
    }
}

Revision Simulador::Revisa(const Com& c) const {
    const QByteArrayView r(c.rx, c.nrx);
    // This mode accepts any bytes up to a CR; otherwise the answer must match the protocol, the
    // current sequence and the identity.
    if (cfg.cualquierRespuesta)
        return RevisaHastaCR(r, MAX_RESPUESTA);
    const Identidad id = IdentidadDe(c.indice);
    if (c.ntcom)
        return RevisaRespuestaNTCOM(r, id.mac, Decimal(c.seq, 4), c.clase == Clase::Evento);
    if (cfg.protocolo == Protocolo::DC09)
        return RevisaAckDC09(r, c.seq, id, FormaDC09De(c.indice), cfg.clave);
    return RevisaAckSIA(r, c.seq, id.cuenta);
}

// Loops so that one read may hold several answers, or more than `rx` can take. Each pass copies
// what fits and checks it. It then consumes `r.longitud` bytes and shifts the rest forward. Any
// bytes left while nothing is outstanding are a fault.
void Simulador::Recibe(Com& c, const char* datos, size_t nd) {
    for (;;) {
        if (c.estado != Estado::Libre && c.estado != Estado::Esperando)
            return;
        const size_t k = qMin(nd, size_t(MAX_RESPUESTA - c.nrx));
        std::memcpy(c.rx + c.nrx, datos, k);
        c.nrx = quint8(c.nrx + k);
        datos += k;
        nd -= k;
        if (c.nrx == 0)
            return;
        if (c.estado != Estado::Esperando) {
            Falla(c, true, "data with no frame outstanding", QByteArrayView(c.rx, c.nrx));
            return;
        }
        const Revision r = Revisa(c);
        // A full buffer with the answer still incomplete can never pass, so it is failed.
        if (r.veredicto == Veredicto::Erronea || (r.veredicto == Veredicto::Incompleta && c.nrx == MAX_RESPUESTA)) {
            Falla(c, true, "wrong answer", QByteArrayView(c.rx, c.nrx));
            return;
        }
        if (r.veredicto == Veredicto::Incompleta) {
            if (nd == 0)
                return;
            continue;
        }
        const quint64 ahora = uv_hrtime();
        // Latency is recorded in microseconds.
        latencias.Anota((ahora - c.enviadoNs) / 1000);
        ++respondidas;
        if (c.clase == Clase::Evento)
            ++eventosRespondidos;
        if (enVentana && !parando)
            ++respondidasVentana;
        ultimaRespuesta = ahora;
        --enVuelo;
        c.nrx = quint8(c.nrx - r.longitud);
        std::memmove(c.rx, c.rx + r.longitud, c.nrx);
        c.estado = Estado::Libre;
        // Records the storm outcome, then sends whatever is pending; any bytes left over are
        // checked against that new frame.
        Termina(c);
        Siguiente(c);
    }
}

// Pending events go first, then a pending poll, then back-to-back traffic. Back-to-back traffic
// runs only inside the window, and none of this happens in storm mode.
void Simulador::Siguiente(Com& c) {
    if (parando || c.estado != Estado::Libre || cfg.tormenta)
        return;
    if (c.eventosPendientes) {
        --c.eventosPendientes;
        Envia(c, Clase::Evento);
    } else if (c.pollPendiente) {
        c.pollPendiente = false;
        Envia(c, Clase::Poll);
    } else if (!enVentana) {
        // Back-to-back traffic waits for the ramp: busy peers accept new connections late.
        return;
    } else if (cfg.eventosSeguidos) {
        Envia(c, Clase::Evento);
    } else if (cfg.pollsSeguidos) {
        Envia(c, Clase::Poll);
    }
}

void Simulador::Falla(Com& c, bool erronea, const char* que, QByteArrayView recibido) {
    if (erronea)
        ++erroneas;
    else
        ++sinRespuesta;
    if (muestras++ < MUESTRAS_ERROR) {
        std::fprintf(stderr, "kestavo-sim: connection %u: %s", c.indice, que);
        if (!recibido.isEmpty()) {
            std::fprintf(stderr, ": got '%s'", Visible(recibido).c_str());
            const Identidad id = IdentidadDe(c.indice);
            const bool dc09 = cfg.protocolo == Protocolo::DC09;
            // The expected answer is printed only for plain SIA or DC-09 without a key and with a
            // frame outstanding; otherwise there is none to rebuild.
            if (!c.ntcom && !cfg.cualquierRespuesta && c.estado == Estado::Esperando && cfg.clave.isEmpty())
                std::fprintf(stderr, ", expected '%s'",
                             Visible(dc09 ? AckDC09(c.seq, id, FormaDC09De(c.indice)) : AckSIA(c.seq, id.cuenta)).c_str());
        }
        std::fprintf(stderr, "\n");
    }
    Termina(c);
    Cierra(c, true);
}

// In storm mode, each Com counts once toward `terminadas`, however its frame ended.
void Simulador::Termina(Com& c) {
    if (cfg.tormenta && !c.terminada) {
        c.terminada = true;
        ++terminadas;
    }
}

// Can be called more than once. The in-flight and connected counts are lowered according to the
// state before the close.
void Simulador::Cierra(Com& c, bool reconectar) {
    if (c.estado == Estado::Cerrada || c.estado == Estado::Cerrando)
        return;
    if (c.estado == Estado::Esperando)
        --enVuelo;
    if (c.estado == Estado::Libre || c.estado == Estado::Esperando)
        --conectadas;
    c.estado = Estado::Cerrando;
    c.reconectar = reconectar;
    uv_close(reinterpret_cast<uv_handle_t*>(&c.tcp), alCerrar);
}

void Simulador::alCerrar(uv_handle_t* h) {
    Com& c = *static_cast<Com*>(h->data);
    Simulador& s = *yo;
    c.estado = Estado::Cerrada;
    c.nrx = 0;
    c.pollPendiente = false;
    c.eventosPendientes = 0;
    // A new generation voids this Com's queued polls. Outside storm or shutdown, a reconnect is
    // queued one second later.
    ++c.generacion;
    if (c.reconectar && !s.parando && !s.cfg.tormenta)
        s.porConectar.push_back({uv_hrtime() + NS, c.indice, c.generacion});
}

void Simulador::Informe() const {
    // Indexed by the protocol's numeric value, so the names follow the enum's order.
    const char* nombres[] = {"sia", "ntcom", "mix", cfg.clave.isEmpty() ? "dc09" : "dc09 encrypted"};
    const double ventana = double((parando ? finReal : uv_hrtime()) - inicioVentana) / 1e9;
    const double porSegundo =
        cfg.tormenta ? (respondidas && ultimaRespuesta > inicio ? double(respondidas) / (double(ultimaRespuesta - inicio) / 1e9) : 0)
                     : (ventana > 0 ? double(respondidasVentana) / ventana : 0);
    std::printf("protocol:          %s\n", nombres[int(cfg.protocolo)]);
    std::printf("connections:       %u\n", n);
    std::printf("max connected:     %d\n", maxConectadas);
    std::printf("connects:          %llu\n", (unsigned long long)conexiones);
    std::printf("connect failures:  %llu\n", (unsigned long long)fallosConexion);
    std::printf("closed by peer:    %llu\n", (unsigned long long)cerradasPorPar);
    std::printf("sent:              %llu\n", (unsigned long long)enviadas);
    std::printf("polls sent:        %llu\n", (unsigned long long)pollsEnviados);
    std::printf("events sent:       %llu\n", (unsigned long long)eventosEnviados);
    std::printf("answered:          %llu\n", (unsigned long long)respondidas);
    std::printf("events answered:   %llu\n", (unsigned long long)eventosRespondidos);
    std::printf("wrong:             %llu\n", (unsigned long long)erroneas);
    std::printf("unanswered:        %llu\n", (unsigned long long)sinRespuesta);
    if (cfg.tormenta)
        std::printf("storm s:           %.3f\n", ultimaRespuesta > inicio ? double(ultimaRespuesta - inicio) / 1e9 : 0.0);
    else
        std::printf("window s:          %.3f\n", ventana);
    std::printf("frames/s:          %.1f\n", porSegundo);
    std::printf("latency p50 ms:    %.3f\n", double(latencias.Percentil(0.50)) / 1000);
    std::printf("latency p99 ms:    %.3f\n", double(latencias.Percentil(0.99)) / 1000);
    std::printf("latency max ms:    %.3f\n", double(latencias.Maximo()) / 1000);
    if (cfg.pidVigilado) {
        // For example, 3 s of peer CPU over a 10 s window gives 30%. It is -1 when either reading
        // failed.
        const double cpu = cpuInicio >= 0 && cpuFin >= 0 && ventana > 0 ? 100 * (cpuFin - cpuInicio) / ventana : -1;
        std::printf("peer cpu %%:        %.2f\n", cpu);
        std::printf("peer rss kB:       %ld\n", rssVigilado);
    }
    // Near 100, the tool itself is what limits the figures.
    std::printf("sim cpu %%:         %.2f\n", ventana > 0 ? 100 * (cpuPropioFin - cpuPropioInicio) / ventana : 0.0);
    // VmHWM is this process's peak resident memory.
    std::printf("sim rss kB:        %ld\n", MemoriaKb(0, "VmHWM"));
    std::fflush(stdout);
}

}  // namespace

int EjecutaComunicadores(const ConfigComunicadores& config) {
    Simulador s(config);
    return s.Ejecuta();
}

}  // namespace sim
