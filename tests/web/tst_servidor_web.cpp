/*
 * Drives the receiver's status web service over raw TCP. Each test builds a fresh ReceptorPrueba
 * whose ini holds a [WEB] section on a free local port, and cleanup drops it. Pide opens one
 * connection per request. Lee cuts one reply out of the bytes received, using the header block and
 * Content-Length. Bytes past that reply go back into the client's buffer, so several pipelined
 * answers can be read one after another from a single connection. The tests cover status codes and
 * content types, the page's content policy, escaping, secrets, metrics, the allow-list, rate and
 * connection bounds, timeouts and the retry when the port is taken.
 */
#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include "ReceptorPrueba.h"
#include "TramasPrueba.h"
#include "store/ColaEventos.h"
#include "web/Formatos.h"
#include "web/ServidorWeb.h"

namespace {
// Binds port 0 to learn a port the system assigns. The listener closes when s goes out of scope,
// so the receiver can bind that port next.
int PuertoLibre() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// codigo stays 0 when no complete header block arrived.
struct RespuestaHttp {
    int codigo = 0;
    QByteArray cabeceras, cuerpo;
    // Matches a whole header line. cabeceras keeps the CRLF that ends the last header, and the
    // status line comes before the first, so every header sits between two CRLFs.
    bool Cabecera(const QByteArray& linea) const { return cabeceras.contains("\r\n" + linea + "\r\n"); }
};

// Starts from bytes an earlier call left in c.recibido. It loops until the headers plus the
// declared body are in, the peer has closed, or msMax milliseconds pass.
RespuestaHttp Lee(ClienteTcp& c, int msMax = 3000) {
    RespuestaHttp r;
    QElapsedTimer t;
    t.start();
    QByteArray datos;
    qsizetype fin = -1, largo = -1;
    datos.swap(c.recibido);
    while (t.elapsed() < msMax) {
        datos += c.Lee(1, 50);
        datos += c.recibido;
        c.recibido.clear();
        if (fin < 0 && (fin = datos.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray cab = datos.left(fin);
            const qsizetype i = cab.toLower().indexOf("content-length: ");
            // 16 is the length of "content-length: ". For "Content-Length: 3\r" the value is the
            // one character "3". With no such header the body length is 0.
            largo = i >= 0 ? cab.mid(i + 16, cab.indexOf("\r", i) - i - 16).toLongLong() : 0;
        }
        // The reply is complete once it holds the headers, the 4-byte blank line and largo body
        // bytes.
        if (fin >= 0 && datos.size() >= fin + 4 + largo)
            break;
        if (c.cerrado && c.recibido.isEmpty())
            break;
    }
    // Without a blank line no reply can be cut out, so the empty result with codigo 0 is returned.
    if (fin < 0)
        return r;
    r.cabeceras = datos.left(fin + 2);
    r.cuerpo = datos.mid(fin + 4, largo);
    // In "HTTP/1.1 200 OK" the code occupies bytes 9 to 11.
    r.codigo = datos.mid(9, 3).toInt();
    c.recibido.prepend(datos.mid(fin + 4 + largo)); // the next answers, when pipelined
    return r;
}

RespuestaHttp Pide(int puerto, const QByteArray& peticion) {
    ClienteTcp c(puerto);
    c.Envia(peticion);
    return Lee(c);
}

// Asks the server to close after answering, so Lee can also stop on the close.
QByteArray Get(const QByteArray& ruta) { return "GET " + ruta + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"; }
}

// The status service inside a whole receiver: its answers, its bounds and its allow-list.
class TstServidorWeb : public QObject {
    Q_OBJECT
    std::unique_ptr<ReceptorPrueba> r;
    int web = 0;

    // extra is appended inside the [WEB] section, for settings such as ClientesPermitidos.
    void Arranca(const QByteArray& extra = {}) {
        r = std::make_unique<ReceptorPrueba>();
        web = PuertoLibre();
        r->Arranca("[WEB]\nServidor=127.0.0.1\nPuerto=" + QByteArray::number(web) + "\n" + extra);
    }

private slots:
    void cleanup() { r.reset(); }

    void respuestas_data() {
        QTest::addColumn<QByteArray>("peticion");
        QTest::addColumn<int>("codigo");
        QTest::addColumn<QByteArray>("tipo");
        QTest::newRow("metricas") << Get("/metrics") << 200 << QByteArray("text/plain; version=0.0.4");
        QTest::newRow("estado") << Get("/estado") << 200 << QByteArray("application/json");
        QTest::newRow("pagina") << Get("/") << 200 << QByteArray("text/html");
        // Query values with separators, quotes, percent signs and a negative page must still give
        // the page, not an error.
        QTest::newRow("pagina con consulta") << Get("/?orden=Cuenta%3BDROP&dir=desc&pagina=-5&filtro=%27%25")
                                             << 200 << QByteArray("text/html");
        QTest::newRow("ruta desconocida") << Get("/admin") << 404 << QByteArray("text/plain");
        QTest::newRow("post") << QByteArray("POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc")
                              << 405 << QByteArray("text/plain");
        QTest::newRow("delete") << QByteArray("DELETE / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << 405
                                << QByteArray("text/plain");
        QTest::newRow("metodo inventado") << QByteArray("BREW /estado HTTP/1.1\r\nConnection: close\r\n\r\n") << 405
                                          << QByteArray("text/plain");
        QTest::newRow("linea basura") << QByteArray("hola\r\n\r\n") << 400 << QByteArray("text/plain");
        QTest::newRow("sin version") << QByteArray("GET /\r\n\r\n") << 400 << QByteArray("text/plain");
        // A 20000-byte header and a declared 100000-byte body must both be refused with 413.
        QTest::newRow("cabecera enorme")
            << ("GET / HTTP/1.1\r\nX-Relleno: " + QByteArray(20000, 'a') + "\r\n\r\n") << 413 << QByteArray("text/plain");
        QTest::newRow("cuerpo enorme")
            << ("POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + QByteArray(100000, 'b')) << 413
            << QByteArray("text/plain");
    }
    void respuestas() {
        QFETCH(QByteArray, peticion);
        QFETCH(int, codigo);
        QFETCH(QByteArray, tipo);
        Arranca();
        // Every row, error rows included, must carry a Content-Type and a non-empty body.
        const RespuestaHttp res = Pide(web, peticion);
        QCOMPARE(res.codigo, codigo);
        QVERIFY2(res.cabeceras.contains("Content-Type: " + tipo), res.cabeceras.constData());
        QVERIFY(!res.cuerpo.isEmpty());
        if (codigo == 405)
            QVERIFY(res.Cabecera("Allow: GET"));
        // Read-only: nothing was written to the registry or the queue.
        QCOMPARE(r->rec->cola->Guardados, 0u);
        // The service still answers afterwards.
        QCOMPARE(Pide(web, Get("/metrics")).codigo, 200);
    }

    // The page's script is the only one, and the content policy names it by its hash.
    void politicaDeLaPagina() {
        Arranca();
        const RespuestaHttp res = Pide(web, Get("/"));
        QCOMPARE(res.codigo, 200);
        // The policy names the script by the base64 of its SHA-256, so the page's one inline
        // script is the exact GuionPagina text.
        const QByteArray hash = QCryptographicHash::hash(GuionPagina(), QCryptographicHash::Sha256).toBase64();
        QVERIFY(res.cabeceras.contains("Content-Security-Policy: default-src 'none'"));
        QVERIFY(res.cabeceras.contains("script-src 'sha256-" + hash + "'"));
        QCOMPARE(res.cuerpo.count("<script"), 1);
        QVERIFY(res.cuerpo.contains("<script>" + GuionPagina() + "</script>"));
        QVERIFY(!res.cuerpo.contains("src=\""));
        QVERIFY(!res.cuerpo.contains("http://") && !res.cuerpo.contains("https://"));
    }

    // Peer text in the log reaches the page printable and escaped.
    void registroEscapado() {
        Arranca();
        ClienteTcp c(r->Puerto());
        // Markup plus a control byte sent on the receiver's port is not protocol, and the receiver
        // closes the connection.
        c.Envia("<script>alert(1)</script>\x01\r");
        QVERIFY(c.EsperaCierre());
        // Flushes the pending log lines so the page's log already holds them.
        r->rec->log.VaciaLogPendiente();
        const QByteArray pagina = Pide(web, Get("/")).cuerpo;
        QVERIFY(pagina.contains("Conexión fuera de protocolo cerrada"));
        QVERIFY(pagina.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
        QVERIFY(!pagina.contains("<script>alert"));
        QCOMPARE(pagina.count("<script"), 1);
    }

    // The settings in force and the version, never a key.
    void estadoSinClaves() {
        r = std::make_unique<ReceptorPrueba>();
        web = PuertoLibre();
        // The keys file is written before start and made readable by its owner only.
        QFile claves(r->dir.filePath("Kestavo.claves"));
        QVERIFY(claves.open(QIODevice::WriteOnly));
        claves.write("1234=00112233445566778899AABBCCDDEEFF\n");
        claves.close();
        claves.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        r->Arranca("[WEB]\nServidor=127.0.0.1\nPuerto=" + QByteArray::number(web) + "\n");
        for (const QByteArray& ruta : {QByteArray("/estado"), QByteArray("/metrics"), QByteArray("/")}) {
            const QByteArray cuerpo = Pide(web, Get(ruta)).cuerpo;
            QVERIFY(!cuerpo.isEmpty());
            // The body is upper-cased before the search, so the key is not found in either letter
            // case.
            QVERIFY2(!cuerpo.toUpper().contains("00112233445566778899AABBCCDDEEFF"), ruta.constData());
        }
        const QJsonObject o = QJsonDocument::fromJson(Pide(web, Get("/estado")).cuerpo).object();
        QCOMPARE(o.value("version").toString(), QStringLiteral(KESTAVO_VERSION));
        const QJsonObject ajustes = o.value("ajustes").toObject();
        QCOMPARE(ajustes.value("WEB.Puerto").toString(), QString::number(web));
        // No [SURGARD] section is written, so "01" is the value in force without one.
        QCOMPARE(ajustes.value("SURGARD.Receptora").toString(), QStringLiteral("01"));
        for (auto it = ajustes.begin(); it != ajustes.end(); ++it)
            QVERIFY2(!it.key().contains("Clave", Qt::CaseInsensitive), qPrintable(it.key()));
    }

    // Counters follow what the receiver does: a frame answered, one refused, an event stored.
    void metricasSiguenAlReceptor() {
        Arranca();
        ClienteTcp c(r->Puerto());
        QCOMPARE(ReceptorPrueba::Pregunta(c, EventoSIA("0002", "1234"), AckEsperado("0002", "1234").size()),
                 AckEsperado("0002", "1234"));
        ClienteTcp basura(r->Puerto());
        QByteArray mala = EventoSIA("0003", "4321");
        // Overwrites bytes 1 to 4 with "0000", or with "FFFF" if they already were "0000", so the
        // field always changes.
        mala.replace(1, 4, mala.mid(1, 4) == "0000" ? "FFFF" : "0000"); // a wrong CRC
        basura.Envia(mala);
        QVERIFY(basura.EsperaCierre());
        const QByteArray m = Pide(web, Get("/metrics")).cuerpo;
        QVERIFY2(m.contains("\nkestavo_tramas_aceptadas_total{protocolo=\"SIA\",tipo=\"evento\"} 1\n"), m.constData());
        QVERIFY2(m.contains("\nkestavo_tramas_rechazadas_total{protocolo=\"SIA\",motivo=\"no_valida\"} 1\n"), m.constData());
        QVERIFY(m.contains("\nkestavo_eventos_guardados_total 1\n"));
        QVERIFY(m.contains("\nkestavo_eventos_pendientes 1\n"));
        QVERIFY(m.contains("\nkestavo_conexiones{protocolo=\"SIA\"} 1\n"));
        QVERIFY(m.contains("\nkestavo_base_datos_disponible 1\n"));
        QVERIFY(m.contains("\nkestavo_cola_capacidad_eventos 10000\n"));
        // The age of the oldest pending event runs on the monotonic clock.
        r->reloj.avanzaMs(60000);
        const QByteArray m2 = Pide(web, Get("/metrics")).cuerpo;
        const QByteArray nombre = "\nkestavo_evento_pendiente_mas_antiguo_segundos ";
        const qsizetype i = m2.indexOf(nombre);
        QVERIFY(i >= 0);
        const qsizetype desde = i + nombre.size();
        // Takes the number between the metric name and the end of its line.
        const double edad = m2.mid(desde, m2.indexOf('\n', desde) - desde).toDouble();
        QVERIFY2(edad >= 60 && edad < 120, m2.mid(i, 80).constData());
    }

    // Only allowed addresses are answered; the refusal is logged once per address and minute.
    void listaDePermitidos() {
        Arranca("ClientesPermitidos=10.0.0.0/8\n");
        for (int i = 0; i < 3; ++i) {
            const RespuestaHttp res = Pide(web, Get("/metrics"));
            QCOMPARE(res.codigo, 403);
            QVERIFY(!res.cuerpo.contains("kestavo_"));
        }
        // Three refusals within the same minute yield a single log line.
        QCOMPARE(r->Lineas("Servidor web: cliente no permitido 127.0.0.1").size(), 1);
    }

    // A burst beyond the bound gets 429 with a retry time; the bucket refills with time.
    void ritmoLimitado() {
        Arranca();
        ClienteTcp c(web);
        QByteArray todas;
        // No Connection: close here, so every request is pipelined on one open connection and Lee
        // reads the answers in turn.
        for (int i = 0; i < ServidorWeb::RAFAGA_PETICIONES + 5; ++i)
            todas += "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
        int ok = 0, limitadas = 0;
        c.Envia(todas);
        for (int i = 0; i < ServidorWeb::RAFAGA_PETICIONES + 5; ++i) {
            const RespuestaHttp res = Lee(c);
            if (res.codigo == 200)
                ++ok;
            else if (res.codigo == 429 && res.Cabecera("Retry-After: 1"))
                ++limitadas;
        }
        // Exactly the burst size is served, and each of the 5 extra requests gets 429 with
        // Retry-After: 1.
        QCOMPARE(ok, ServidorWeb::RAFAGA_PETICIONES);
        QCOMPARE(limitadas, 5);
        r->reloj.avanzaMs(1000);
        QCOMPARE(Pide(web, Get("/estado")).codigo, 200);
    }

    // A request that never ends is answered 408 and closed; an idle connection is closed.
    void clientesLentos() {
        Arranca();
        ClienteTcp lento(web);
        // Headers without the closing blank line, so the request never ends. quieto sends nothing
        // at all.
        lento.Envia("GET /metrics HTTP/1.1\r\nHost: x\r\n");
        ClienteTcp quieto(web);
        QVERIFY(lento.conectado && quieto.conectado);
        // Lets the receiver accept both connections before they are counted.
        r->Gira(100);
        QCOMPARE(r->rec->web->Conexiones(), 2);
        // Just past the request wait only the unfinished request is answered and closed. The idle
        // one survives until the further INACTIVIDAD_MS.
        r->reloj.avanzaMs(ServidorWeb::ESPERA_PETICION_MS + 1);
        const RespuestaHttp res = Lee(lento, 3000);
        QCOMPARE(res.codigo, 408);
        QVERIFY(lento.EsperaCierre());
        QVERIFY(!quieto.cerrado);
        r->reloj.avanzaMs(ServidorWeb::INACTIVIDAD_MS);
        QVERIFY(quieto.EsperaCierre());
        r->Gira(100);
        QCOMPARE(r->rec->web->Conexiones(), 0);
    }

    // Beyond the bound of open connections a new one is refused at once.
    void conexionesLimitadas() {
        Arranca();
        std::vector<std::unique_ptr<ClienteTcp>> abiertas;
        for (int i = 0; i < ServidorWeb::MAX_CONEXIONES; ++i)
            abiertas.push_back(std::make_unique<ClienteTcp>(web));
        QElapsedTimer t;
        t.start();
        // Runs the event loop until the server has counted every open connection, for up to 3 s.
        while (r->rec->web->Conexiones() < ServidorWeb::MAX_CONEXIONES && t.elapsed() < 3000)
            r->Gira(10);
        QCOMPARE(r->rec->web->Conexiones(), ServidorWeb::MAX_CONEXIONES);
        // One connection over the bound is answered 503.
        QCOMPARE(Pide(web, Get("/metrics")).codigo, 503);
        abiertas.clear();
        t.restart();
        // After the clients close, waits for the count to reach 0. A new request is then accepted
        // again.
        while (r->rec->web->Conexiones() > 0 && t.elapsed() < 3000)
            r->Gira(10);
        QCOMPARE(Pide(web, Get("/metrics")).codigo, 200);
    }

    // A port in use is tried again until it is free; Puerto=0 leaves the service off.
    void puertoOcupadoYApagado() {
        // Holds the port first, so the receiver's bind fails.
        QTcpServer ocupa;
        QVERIFY(ocupa.listen(QHostAddress::LocalHost, 0));
        r = std::make_unique<ReceptorPrueba>();
        web = ocupa.serverPort();
        r->Arranca("[WEB]\nServidor=127.0.0.1\nPuerto=" + QByteArray::number(web) + "\n");
        QVERIFY(!r->rec->web->Escuchando());
        QCOMPARE(r->Lineas("No se pudo iniciar el servidor web").size(), 1);
        QVERIFY(r->rec->web->TimReintento.isActive());
        // A shorter retry interval fits several failed retries into the 200 ms that follows.
        r->rec->web->TimReintento.setInterval(50);
        r->Gira(200);
        QCOMPARE(r->Lineas("No se pudo iniciar el servidor web").size(), 1); // once per distinct error
        ocupa.close();
        // Once the port is released a retry succeeds within 3 s.
        QTRY_VERIFY_WITH_TIMEOUT(r->rec->web->Escuchando(), 3000);
        QCOMPARE(Pide(web, Get("/metrics")).codigo, 200);

        r = std::make_unique<ReceptorPrueba>();
        // Puerto=0 leaves the service off, with no retry timer and one log line.
        r->Arranca("[WEB]\nPuerto=0\n");
        QVERIFY(!r->rec->web->Escuchando());
        QVERIFY(!r->rec->web->TimReintento.isActive());
        QCOMPARE(r->Lineas("Servidor web desactivado (Puerto=0)").size(), 1);
    }
};

QTEST_GUILESS_MAIN(TstServidorWeb)
#include "tst_servidor_web.moc"
