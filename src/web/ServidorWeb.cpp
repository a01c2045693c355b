/*
 * Serves the read-only status service over HTTP. Its own listener screens each connection before
 * Qt's HTTP server parses anything: blocked addresses and connections over the cap get a raw
 * answer and are closed. Each accepted socket gets a VigiaWeb guard whose handlers run just before
 * and just after the parser's on every read; it bounds the request's size and time, idle time and
 * unread answers, and is swept once a second. handleRequest then applies a per-address token
 * bucket and routes GET /, /metrics and /estado to the formatters, fed by FuenteWeb. Inicia calls
 * Intenta, which retries every 5 s until listening; guards register themselves in the shared
 * vigias map, keyed by socket.
 */
#include "web/ServidorWeb.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include "base/Carga.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "base/Texto.h"
#include "surgard/SalidaSurgard.h"
#include "web/Formatos.h"
#include "web/FuenteWeb.h"

namespace {
using Codigo = QHttpServerResponder::StatusCode;

// Addresses whose refusal lines are remembered, and how often one address may cause one.
constexpr int MAX_NO_PERMITIDOS = 256;
// Each refused address is logged at most once per window of this many milliseconds.
constexpr quint64 LOG_NO_PERMITIDO_MS = 60000;
// Cap on the per-address token buckets; a new address arriving at a full table clears it.
constexpr int MAX_CUBETAS = 256;

const QByteArray TEXTO = QByteArrayLiteral("text/plain; charset=utf-8");

// An answer written straight to the socket, for requests the HTTP parser must not see: the
// connection is closed after it.
void RespuestaCruda(QTcpSocket* s, int codigo, const char* razon, const QString& texto) {
    // The body ends with a newline, and Content-Length counts it.
    const QByteArray cuerpo = texto.toUtf8() + '\n';
    // Dropping every readyRead receiver keeps the parser and the guard from reading anything the
    // client sends after this.
    QObject::disconnect(s, &QTcpSocket::readyRead, nullptr, nullptr);
    // Ends any read transaction the parser left open before the answer is written.
    if (s->isTransactionStarted())
        s->rollbackTransaction();
    s->write("HTTP/1.1 " + QByteArray::number(codigo) + ' ' + razon + "\r\nContent-Type: " + TEXTO +
             "\r\nContent-Length: " + QByteArray::number(cuerpo.size()) +
             "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + cuerpo);
    // Queued bytes are sent before the close; the disconnected signal then deletes the socket
    // (connected in Acepta).
    s->disconnectFromHost();
}

bool LineaPeticionValida(const QByteArray& linea) {
    // Uppercase method of 1 to 16 letters, spaces, a printable-ASCII target, spaces, HTTP/d.d:
    // "GET /metrics HTTP/1.1" matches, "get / HTTP/1.1" and "GET /a b HTTP/1.1" do not.
    static const QRegularExpression forma(QStringLiteral("^[A-Z]{1,16} +[\\x21-\\x7e]+ +HTTP/[0-9]\\.[0-9]$"));
    return forma.match(QString::fromLatin1(linea)).hasMatch();
}
}

// The service's own listener: it answers refusals itself, before the HTTP server sees a socket.
class EscuchaWeb : public QTcpServer {
public:
    explicit EscuchaWeb(ServidorWeb& s) : servidor(s) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        // A descriptor that cannot be adopted is dropped without an answer.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // A null guard means Acepta already answered a refusal, so the socket never reaches the
        // HTTP server.
        VigiaWeb* vigia = servidor.Acepta(socket);
        if (!vigia)
            return;
        // The HTTP server connects its parser here; the check after it comes next.
        addPendingConnection(socket);
        // Qt runs slots in the order they were connected: Antes (from Acepta), then the parser,
        // then Despues.
        servidor.TrasElParser(socket, vigia);
    }

private:
    ServidorWeb& servidor;
};

// One accepted connection's bounds: size and time of the request under way, idle time, unread
// answers. A child of its socket, so it goes with it.
class VigiaWeb : public QObject {
public:
    // Parented to the socket and listed in vigias; the destructor removes the entry, so the map
    // never holds a deleted guard.
    VigiaWeb(ServidorWeb& s, QTcpSocket* sock) : QObject(sock), servidor(s), socket(sock) {
        ultimaActividad = servidor.reloj.tickMs();
        servidor.vigias.insert(socket, this);
    }
    ~VigiaWeb() override { servidor.vigias.remove(socket); }

    // Runs before the HTTP parser on every read: counts the new bytes and checks the request line.
    void Antes() {
        // The buffer holds what the parser left last time plus what just came, so subtracting
        // sinLeer gives only the new bytes: 10 left and 40 available make 30 new.
        const qsizetype disponibles = socket->bytesAvailable();
        const qsizetype nuevos = disponibles - sinLeer;
        if (nuevos <= 0)
            return;
        ultimaActividad = servidor.reloj.tickMs();
        // The first byte of a request starts its clock for the 408 bound.
        if (recibidos == 0)
            inicioPeticion = ultimaActividad;
        recibidos += nuevos;
        if (!lineaHecha)
            Absorbe(socket->peek(disponibles).right(nuevos));
        if (lineaMala)
            Cierra(400, "Bad Request", QStringLiteral("400 Petición mal formada"));
    }
    // Runs after the parser: a request still incomplete at the size bound will never fit.
    void Despues() {
        if (cerrando)
            return;
        // What the parser left becomes the baseline for the next Antes.
        sinLeer = socket->bytesAvailable();
        // The read buffer is capped at MAX_PETICION, so a request that reaches it with the
        // parser's transaction still open can never finish.
        if (recibidos >= ServidorWeb::MAX_PETICION && socket->isTransactionStarted())
            Cierra(413, "Payload Too Large",
                   QStringLiteral("413 Petición demasiado grande (máximo %1 bytes)").arg(ServidorWeb::MAX_PETICION));
    }
    // A whole request was read: what is left unread belongs to the next ones.
    void FinPeticion() {
        // Bytes still buffered belong to pipelined requests: they start the next request's count,
        // and their first line is checked now, since Antes only scans new bytes.
        sinLeer = socket->bytesAvailable();
        recibidos = sinLeer;
        inicioPeticion = servidor.reloj.tickMs();
        linea.clear();
        lineaHecha = false;
        lineaMala = false;
        if (sinLeer > 0)
            Absorbe(socket->peek(qMin(sinLeer, ServidorWeb::MAX_PETICION)));
    }
    void Cierra(int codigo, const char* razon, const QString& texto) {
        // Only the first close sends an answer.
        if (cerrando)
            return;
        cerrando = true;
        RespuestaCruda(socket, codigo, razon, texto);
    }
    // The 1 s sweep: slow requests, idle connections and clients that do not read their answers.
    void Revisa(quint64 ahora) {
        // After a close, the answer has ESPERA_PETICION_MS since the last activity to drain before
        // the socket is aborted.
        if (cerrando) {
            if (ahora - ultimaActividad > quint64(ServidorWeb::ESPERA_PETICION_MS))
                socket->abort();
            return;
        }
        // Escrito refreshes the activity time on every write, so only a client that reads nothing
        // for the whole wait is aborted.
        if (socket->bytesToWrite() > 0) {
            if (ahora - ultimaActividad > quint64(ServidorWeb::ESPERA_PETICION_MS))
                socket->abort();
        } else if (recibidos > 0) {
            // Measured from the request's start, not its last byte, so a client trickling bytes
            // cannot stretch it; resetting the activity time gives the 408 its own drain wait.
            if (ahora - inicioPeticion > quint64(ServidorWeb::ESPERA_PETICION_MS)) {
                ultimaActividad = ahora;
                Cierra(408, "Request Timeout", QStringLiteral("408 Petición incompleta a tiempo"));
            }
        } else if (ahora - ultimaActividad > quint64(ServidorWeb::INACTIVIDAD_MS)) {
            // An idle connection with no partial request is closed gently; being marked closing, a
            // later sweep aborts it if it lingers.
            cerrando = true;
            ultimaActividad = ahora;
            socket->disconnectFromHost();
        }
    }
    void Escrito() { ultimaActividad = servidor.reloj.tickMs(); }

    ServidorWeb& servidor;
    QTcpSocket* socket;
    bool cerrando = false;

private:
    // Builds the request line across reads and stops at the first non-blank one; bytes past
    // MAX_PETICION are dropped, but the line is still checked.
    void Absorbe(const QByteArray& datos) {
        for (const char c : datos) {
            if (c == '\n') {
                // Both CRLF and bare LF end a line.
                if (linea.endsWith('\r'))
                    linea.chop(1);
                if (linea.isEmpty())
                    continue; // blank lines before a request are allowed
                lineaHecha = true;
                lineaMala = !LineaPeticionValida(linea);
                linea.clear();
                return;
            }
            if (linea.size() < ServidorWeb::MAX_PETICION)
                linea += c;
        }
    }

    qsizetype recibidos = 0; // bytes of the request under way
    qsizetype sinLeer = 0;   // bytes the parser left unread after its last turn
    // Tick when the current request's first byte arrived.
    quint64 inicioPeticion = 0;
    // Tick of the last read or write on the socket.
    quint64 ultimaActividad = 0;
    QByteArray linea;
    // Set once the first non-blank line has been checked; lineaMala holds the result.
    bool lineaHecha = false;
    bool lineaMala = false;
};

ServidorWeb::ServidorWeb(FuenteWeb& f, RegistroLog& l, Reloj& r, QObject* parent)
    : QAbstractHttpServer(parent), fuente(f), log(l), reloj(r) {
    // Retry period while listening fails, as the log line says.
    TimReintento.setInterval(5000);
    connect(&TimReintento, &QTimer::timeout, this, &ServidorWeb::Intenta);
    TimRevision.setInterval(1000);
    connect(&TimRevision, &QTimer::timeout, this, &ServidorWeb::RevisaConexiones);
    // The content policy admits only the inline script whose SHA-256 matches, written as 'sha256-'
    // plus the base64 hash.
    const QByteArray hash = QCryptographicHash::hash(GuionPagina(), QCryptographicHash::Sha256).toBase64();
    politica = "default-src 'none'; style-src 'unsafe-inline'; script-src 'sha256-" + hash +
               "'; connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
}

ServidorWeb::~ServidorWeb() {
    // The sockets and their guards go first, while the set they leave still exists.
    Detiene();
}

void ServidorWeb::Inicia(const QString& d, const QString& p, const QString& permitidos_) {
    // Restarting with new settings drops the old listener and its connections first.
    Detiene();
    direccion = d;
    puerto = p;
    permitidos = permitidos_;
    errorListen.clear();
    // Port "0" disables the service: no listener and no retries.
    if (puerto.trimmed() == QLatin1String("0")) {
        log.Log(QStringLiteral("Servidor web desactivado (Puerto=0)"));
        return;
    }
    Intenta();
}

void ServidorWeb::Intenta() {
    // Already listening: the retry timer has nothing to do.
    if (escucha)
        return;
    QString error;
    bool ok = false;
    const int numero = puerto.trimmed().toInt(&ok);
    const QHostAddress dir(direccion.trimmed());
    if (!ok || numero < 1 || numero > 65535)
        error = QStringLiteral("puerto no válido");
    else if (dir.isNull())
        error = QStringLiteral("dirección no válida");
    else {
        auto* nueva = new EscuchaWeb(*this);
        // Only a listener that succeeded is bound to the HTTP server; a failed one is deleted and
        // its error kept.
        if (nueva->listen(dir, quint16(numero))) {
            escucha = nueva;
            bind(escucha);
        } else {
            error = nueva->errorString();
            delete nueva;
        }
    }
    if (escucha) {
        TimReintento.stop();
        TimRevision.start();
        errorListen.clear();
        log.Log(QStringLiteral("Servidor web escuchando en ") + direccion + QLatin1Char(':') +
                QString::number(escucha->serverPort()) + QStringLiteral("  ClientesPermitidos: ") + permitidos);
        // Bad entries in the allowed list are logged, but the service still runs.
        const QStringList malas = EntradasNoValidas(permitidos);
        if (!malas.isEmpty())
            log.Log(QStringLiteral("Servidor web: entrada no válida en ClientesPermitidos (se ignora): ") +
                    malas.join(QLatin1Char(' ')));
        return;
    }
    // While retries keep failing with the same error it is logged once; a different error is
    // logged again.
    if (error != errorListen)
        log.Log(QStringLiteral("No se pudo iniciar el servidor web (") + direccion + QLatin1Char(':') + puerto +
                QStringLiteral("): ") + error + QStringLiteral("  (se reintenta cada 5 s)"));
    errorListen = error;
    TimReintento.start();
}

void ServidorWeb::Detiene() {
    TimReintento.stop();
    TimRevision.stop();
    // Deleting the listener deletes the connections it parented, and their guards with them.
    delete escucha;
    escucha = nullptr;
}

bool ServidorWeb::Escuchando() const { return escucha && escucha->isListening(); }

int ServidorWeb::PuertoLocal() const { return escucha ? escucha->serverPort() : 0; }

VigiaWeb* ServidorWeb::Acepta(QTcpSocket* socket) {
    // Every socket, refused or not, is freed once it disconnects.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    const QString par = socket->peerAddress().toString();
    if (!DireccionPermitida(par, permitidos)) {
        RechazoNoPermitido(par);
        RespuestaCruda(socket, 403, "Forbidden", QStringLiteral("403 Dirección no permitida (ClientesPermitidos)"));
        // A refused client that keeps the connection open is aborted after ESPERA_PETICION_MS.
        QTimer::singleShot(ESPERA_PETICION_MS, socket, &QTcpSocket::abort);
        return nullptr;
    }
    // Only guarded sockets count toward MAX_CONEXIONES.
    if (vigias.size() >= MAX_CONEXIONES) {
        RespuestaCruda(socket, 503, "Service Unavailable", QStringLiteral("503 Demasiadas conexiones abiertas"));
        QTimer::singleShot(ESPERA_PETICION_MS, socket, &QTcpSocket::abort);
        return nullptr;
    }
    // The socket never holds more than one request's bound: a longer one stalls and is refused.
    socket->setReadBufferSize(MAX_PETICION);
    auto* vigia = new VigiaWeb(*this, socket);
    connect(socket, &QTcpSocket::readyRead, vigia, [vigia] { vigia->Antes(); });
    connect(socket, &QTcpSocket::bytesWritten, vigia, [vigia] { vigia->Escrito(); });
    return vigia;
}

void ServidorWeb::TrasElParser(QTcpSocket* socket, VigiaWeb* vigia) {
    connect(socket, &QTcpSocket::readyRead, vigia, [vigia] { vigia->Despues(); });
}

void ServidorWeb::RechazoNoPermitido(const QString& par) {
    const quint64 ahora = reloj.tickMs();
    auto it = ultimoLogNoPermitido.find(par);
    // Already logged within the window: stays quiet.
    if (it != ultimoLogNoPermitido.end() && ahora - *it < LOG_NO_PERMITIDO_MS)
        return;
    // A new address at a full table: entries past the window are dropped, and if it is still full
    // this refusal goes unlogged rather than tracked.
    if (it == ultimoLogNoPermitido.end() && ultimoLogNoPermitido.size() >= MAX_NO_PERMITIDOS) {
        ultimoLogNoPermitido.removeIf([&](const auto& e) { return ahora - e.value() >= LOG_NO_PERMITIDO_MS; });
        if (ultimoLogNoPermitido.size() >= MAX_NO_PERMITIDOS)
            return;
    }
    ultimoLogNoPermitido.insert(par, ahora);
    log.Log(QStringLiteral("Servidor web: cliente no permitido ") + par + QStringLiteral(" (ClientesPermitidos: ") +
            permitidos + QStringLiteral("), conexión cerrada"));
}

// Token bucket per address: up to RAFAGA_PETICIONES tokens, refilled at PETICIONES_POR_SEGUNDO; at
// 5 per second, 400 ms of quiet adds 2 tokens, and each request spends one.
bool ServidorWeb::PermiteRitmo(const QString& par) {
    const quint64 ahora = reloj.tickMs();
    auto it = cubetas.find(par);
    if (it == cubetas.end()) {
        if (cubetas.size() >= MAX_CUBETAS)
            cubetas.clear(); // only allowed addresses get here: a full table is stale
        // A new address starts with a full burst.
        it = cubetas.insert(par, Cubeta{double(RAFAGA_PETICIONES), ahora});
    }
    Cubeta& c = *it;
    c.fichas = qMin(double(RAFAGA_PETICIONES), c.fichas + double(ahora - c.tick) * PETICIONES_POR_SEGUNDO / 1000.0);
    c.tick = ahora;
    if (c.fichas < 1.0)
        return false;
    c.fichas -= 1.0;
    return true;
}

void ServidorWeb::RevisaConexiones() {
    const quint64 ahora = reloj.tickMs();
    // Walks a snapshot of the keys and looks each one up again, so the map changing during the
    // sweep cannot break the loop.
    const QList<QTcpSocket*> sockets = vigias.keys();
    for (QTcpSocket* s : sockets)
        if (VigiaWeb* v = vigias.value(s))
            v->Revisa(ahora);
}

namespace {
// Every answer carries no-store and nosniff, plus at most one extra header.
void Responde(QHttpServerResponder& r, Codigo codigo, const QByteArray& tipo, const QByteArray& cuerpo,
              const QByteArray& extra = {}, const QByteArray& valorExtra = {}) {
    if (extra.isEmpty())
        r.write(cuerpo, {{"Content-Type", tipo}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}},
                codigo);
    else
        r.write(cuerpo,
                {{"Content-Type", tipo},
                 {"Cache-Control", "no-store"},
                 {"X-Content-Type-Options", "nosniff"},
                 {extra, valorExtra}},
                codigo);
}

// A missing or non-numeric value yields the default.
int Entero(const QUrlQuery& q, const QString& nombre, int defecto) {
    bool ok = false;
    const int v = q.queryItemValue(nombre, QUrl::FullyDecoded).toInt(&ok);
    return ok ? v : defecto;
}
}

bool ServidorWeb::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    CgSeccion medida(CategoriaCarga::Tim);
    VigiaWeb* vigia = vigias.value(socket);
    // No guard, or one already closing: the request is dropped unanswered; true tells the server
    // it was handled.
    if (!vigia || vigia->cerrando)
        return true;
    // Runs first, so any pipelined bytes start the next request's bounds from now.
    vigia->FinPeticion();
    // A client that does not read its answers gets no more of them.
    if (socket->bytesToWrite() > MAX_POR_ENVIAR) {
        socket->abort();
        return true;
    }
    QHttpServerResponder r = makeResponder(request, socket);
    const QString ruta = request.url().path();
    // Checked before routing, so even unknown paths use up tokens.
    if (!PermiteRitmo(request.remoteAddress().toString())) {
        Responde(r, Codigo::TooManyRequests, TEXTO,
                 QStringLiteral("429 Demasiadas peticiones: hasta %1 por segundo\n").arg(PETICIONES_POR_SEGUNDO).toUtf8(),
                 "Retry-After", "1");
        return true;
    }
    const bool conocida =
        ruta == QLatin1String("/") || ruta == QLatin1String("/metrics") || ruta == QLatin1String("/estado");
    if (!conocida) {
        Responde(r, Codigo::NotFound, TEXTO, QStringLiteral("404 No encontrado: las rutas son /, /metrics y /estado\n").toUtf8());
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Get) {
        Responde(r, Codigo::MethodNotAllowed, TEXTO, QStringLiteral("405 Solo lectura: se admite GET\n").toUtf8(), "Allow",
                 "GET");
        return true;
    }
    try {
        if (ruta == QLatin1String("/metrics")) {
            Responde(r, Codigo::Ok, "text/plain; version=0.0.4; charset=utf-8", TextoMetricas(fuente.Estado()));
        } else if (ruta == QLatin1String("/estado")) {
            Responde(r, Codigo::Ok, "application/json", JsonEstado(fuente.Estado()));
        } else {
            const QUrlQuery q = request.query();
            DatosPagina d;
            // Query sanitised: the filter is cut to MAX_FILTRO, an unknown sort column falls back
            // to "No", only dir=desc sorts descending, the page defaults to 1, and there are 50
            // rows per page.
            d.Consulta.Filtro = q.queryItemValue(QStringLiteral("filtro"), QUrl::FullyDecoded)
                                    .left(PeticionCuentas::MAX_FILTRO);
            d.Consulta.Orden = q.queryItemValue(QStringLiteral("orden"), QUrl::FullyDecoded);
            if (!PeticionCuentas::Columnas().contains(d.Consulta.Orden))
                d.Consulta.Orden = QStringLiteral("No");
            d.Consulta.Descendente = q.queryItemValue(QStringLiteral("dir")) == QLatin1String("desc");
            d.Consulta.Pagina = Entero(q, QStringLiteral("pagina"), 1);
            d.Consulta.PorPagina = 50;
            // A registry that cannot be read does not fail the page: ErrorCuentas is shown
            // instead.
            try {
                d.Cuentas = fuente.Comunicadores(d.Consulta);
            } catch (const std::exception&) {
                d.ErrorCuentas = QStringLiteral("Registros: (base local no disponible)");
            }
            d.Lineas = fuente.UltimasLineas();
            d.Hora = reloj.ahora().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
            // Only the HTML page, which runs the script, gets the content policy.
            Responde(r, Codigo::Ok, "text/html; charset=utf-8", PaginaEstado(fuente.Estado(), d),
                     "Content-Security-Policy", politica);
        }
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error atendiendo petición web: ") + QString::fromUtf8(e.what()));
        Responde(r, Codigo::InternalServerError, TEXTO, QByteArrayLiteral("500 Error interno\n"));
    }
    // Connection: close is honoured after the answer; marked closing, the sweep aborts the socket
    // if the answer does not drain.
    if (request.value("connection").compare("close", Qt::CaseInsensitive) == 0) {
        vigia->cerrando = true;
        socket->disconnectFromHost();
    }
    return true;
}

// Requests handleRequest does not take get a bare plain-text 404.
void ServidorWeb::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder r = makeResponder(request, socket);
    Responde(r, Codigo::NotFound, TEXTO, QByteArrayLiteral("404\n"));
}
