/*
 * Runs the built program end to end. initTestCase writes an ini with three free local ports and
 * starts the binary named by KESTAVO_BIN without a window in a temporary folder. It waits until
 * the program reports its web service listening. Then it starts the simulator named by KESTAVO_SIM
 * twice: once as the Sur-Gard automation side, and once as COMUNICADORES communicators mixing both
 * protocols. All three processes live across every test and are stopped in cleanupTestCase. One
 * test reads the status page through headless Chromium, the other reads /metrics through Python's
 * Prometheus parser. A missing tool skips the test, or fails it when KESTAVO_PRUEBAS_COMPLETAS is
 * set.
 */
#include <QtTest>

#include <QStandardPaths>
#include <QTcpServer>
#include <signal.h>

// scripts/test installs the browser and the parser, so there a missing one fails instead of skipping.
#define FALTA(que)                                                                                          \
    do {                                                                                                    \
        if (qEnvironmentVariableIsSet("KESTAVO_PRUEBAS_COMPLETAS"))                                         \
            QFAIL(que);                                                                                     \
        QSKIP(que);                                                                                         \
    } while (0)

// The status service of the real program, run as a service with communicators from
// kestavo-sim, read by a real browser and by a Prometheus-format parser.
class TstWebPrograma : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // Members rather than locals so the processes keep running from initTestCase through every
    // test until cleanupTestCase.
    QProcess receptor, comunicadores, automatizacion;
    int web = 0;
    // The expected count of connected and registered communicators in the page and in the metrics.
    static constexpr int COMUNICADORES = 24;

    static int PuertoLibre() {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        return s.serverPort();
    }
    QString Url(const QString& ruta) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(web).arg(ruta); }
    // Runs a program to its end, killing it after msMax ms. Only standard output is returned.
    static QByteArray Corre(const QString& programa, const QStringList& argumentos, int msMax = 60000) {
        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(programa, argumentos);
        if (!p.waitForFinished(msMax)) {
            p.kill();
            p.waitForFinished();
        }
        return p.readAllStandardOutput();
    }
    // Returns the first of the two executable names found on the path, or an empty string when
    // neither is.
    QString Chromium() const {
        for (const char* nombre : {"chromium", "chromium-browser"})
            if (const QString p = QStandardPaths::findExecutable(QString::fromLatin1(nombre)); !p.isEmpty())
                return p;
        return {};
    }
    QStringList ArgumentosChromium() const {
        // A profile folder inside the temporary folder keeps each run apart. The window size sets
        // the screenshot's size.
        return {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
                "--user-data-dir=" + dir.filePath("chromium"), "--window-size=1280,1600"};
    }

private slots:
    void initTestCase() {
        const QString bin = qEnvironmentVariable("KESTAVO_BIN"), sim = qEnvironmentVariable("KESTAVO_SIM");
        // The binaries are required, so their absence fails the suite instead of skipping it.
        QVERIFY2(QFile::exists(bin) && QFile::exists(sim), "KESTAVO_BIN, KESTAVO_SIM");
        const int com = PuertoLibre(), sg = PuertoLibre();
        web = PuertoLibre();
        QFile ini(dir.filePath("Kestavo.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[RECEPTOR]\nServidor=127.0.0.1\nPuerto=%1\n[SURGARD]\nServidor=127.0.0.1\nPuerto=%2\n"
                                 "[WEB]\nServidor=127.0.0.1\nPuerto=%3\nClientesPermitidos=127.0.0.1\n")
                      .arg(com)
                      .arg(sg)
                      .arg(web)
                      .toLatin1());
        ini.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KESTAVO_INSTANCIA", "kestavo-web:" + dir.path());
        receptor.setProcessEnvironment(env);
        // Standard error passes straight through to the test's own, while standard output is read
        // below for the readiness line.
        receptor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        receptor.start(bin, {"--sin-ventana", "--carpeta", dir.path()});
        QVERIFY(receptor.waitForStarted());
        QByteArray salida;
        QElapsedTimer t;
        t.start();
        // Polls output for up to 10 s. On failure, everything read so far is printed.
        while (!salida.contains("Servidor web escuchando") && t.elapsed() < 10000) {
            receptor.waitForReadyRead(100);
            salida += receptor.readAllStandardOutput();
        }
        QVERIFY2(salida.contains("Servidor web escuchando"), salida.constData());
        automatizacion.start(sim, {"automation", "--port", QString::number(sg), "--duration", "120"});
        comunicadores.start(sim, {"communicators", "--port", QString::number(com), "--count",
                                  QString::number(COMUNICADORES), "--protocol", "mix", "--poll-every", "2",
                                  "--events-per-second", "4", "--duration", "120"});
        QVERIFY(automatizacion.waitForStarted() && comunicadores.waitForStarted());
        // The registry holds every communicator once their first reports are written.
        QTest::qWait(4000);
    }
    void cleanupTestCase() {
        // The simulators are stopped before the receiver. Each gets SIGINT first and is killed
        // only if it has not ended within 5 s.
        for (QProcess* p : {&comunicadores, &automatizacion, &receptor}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            ::kill(pid_t(p->processId()), SIGINT);
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished();
            }
        }
    }

    // The page as a browser renders it: lamps, counters, the Sur-Gard link, the log and the
    // registry's grid, sorted and filtered through its own links.
    void paginaEnElNavegador() {
        const QString chromium = Chromium();
        if (chromium.isEmpty())
            FALTA("chromium is not installed");
        // --dump-dom prints the page's DOM after the browser has run its script.
        const QString dom = QString::fromUtf8(Corre(chromium, ArgumentosChromium() + QStringList{"--dump-dom", Url("/")}));
        QVERIFY2(dom.contains("Kestavo"), qPrintable(dom.left(2000)));
        QVERIFY(dom.contains("Servidor: escuchando"));
        QVERIFY(dom.contains("Base de datos local: disponible"));
        QVERIFY(dom.contains(QStringLiteral("Client Connected : %1").arg(COMUNICADORES)));
        QVERIFY(dom.contains("class=\"kitt activo\""));
        QVERIFY(dom.contains("Clientes Registrados"));
        QVERIFY2(dom.contains(QStringLiteral("Registros: %1").arg(COMUNICADORES)), qPrintable(dom));
        QVERIFY(dom.contains("(validado)"));
        QVERIFY(dom.contains("Surgard ACK evento"));
        QVERIFY(dom.contains("<td>0001</td>") && dom.contains("<td>NTCOM</td>") && dom.contains("<td>SIA</td>"));
        QVERIFY(dom.contains(QStringLiteral("<td id=\"conectados\">%1</td>").arg(COMUNICADORES)));

        // Sorted by account, descending, then filtered to one account.
        const QString ordenada = QString::fromUtf8(
            Corre(chromium, ArgumentosChromium() + QStringList{"--dump-dom", Url("/?orden=Cuenta&dir=desc")}));
        // Pads the count to four digits, so 24 becomes "0024". In descending order it must appear
        // before "0001".
        const qsizetype ultima = ordenada.indexOf(QStringLiteral("<td>%1</td>").arg(COMUNICADORES, 4, 10, QChar('0')));
        const qsizetype primera = ordenada.indexOf("<td>0001</td>");
        QVERIFY(ultima > 0 && primera > ultima);
        const QString filtrada =
            QString::fromUtf8(Corre(chromium, ArgumentosChromium() + QStringList{"--dump-dom", Url("/?filtro=0003")}));
        // Filtering on 0003 drops the full registry count and every other account's row.
        QVERIFY(!filtrada.contains(QStringLiteral("Registros: %1").arg(COMUNICADORES)));
        QVERIFY(filtrada.contains("<td>0003</td>") && !filtrada.contains("<td>0001</td>"));

        // The picture stays in the build folder for whoever looks at a failure.
        const QString imagen = QDir(QCoreApplication::applicationDirPath()).filePath("pagina_estado.png");
        // Removes an older picture so the size check reflects this run only.
        QFile::remove(imagen);
        Corre(chromium, ArgumentosChromium() + QStringList{"--screenshot=" + imagen, Url("/")});
        QVERIFY(QFileInfo(imagen).size() > 10000);
    }

    // /metrics read back by Python's Prometheus client parser.
    void metricasLeidasPorPrometheus() {
        // Prefers the system's python3 in /usr/bin and falls back to the search path.
        QString python = QStandardPaths::findExecutable("python3", {"/usr/bin"});
        if (python.isEmpty())
            python = QStandardPaths::findExecutable("python3");
        if (python.isEmpty())
            FALTA("python3 is not installed");
        QProcess prueba;
        // Checks the parser module imports before relying on it.
        prueba.start(python, {"-c", "import prometheus_client.parser"});
        prueba.waitForFinished();
        if (prueba.exitCode() != 0)
            FALTA("python3-prometheus-client is not installed");
        // Prints one line per sample: family name, type, sample name with its labels sorted as k=v
        // without quotes, and the value.
        const QByteArray guion =
            "import sys, urllib.request\n"
            "from prometheus_client.parser import text_string_to_metric_families\n"
            "texto = urllib.request.urlopen(sys.argv[1], timeout=5).read().decode('utf-8')\n"
            "for f in text_string_to_metric_families(texto):\n"
            "    for s in f.samples:\n"
            "        etiquetas = ','.join('%s=%s' % kv for kv in sorted(s.labels.items()))\n"
            "        print('%s %s %s{%s} %r' % (f.name, f.type, s.name, etiquetas, s.value))\n";
        const QString salida = QString::fromUtf8(Corre(python, {"-c", QString::fromLatin1(guion), Url("/metrics")}));
        QVERIFY2(!salida.isEmpty(), "the parser read nothing");
        QHash<QString, double> valores;
        QHash<QString, QString> tipos;
        for (const QString& linea : salida.split('\n', Qt::SkipEmptyParts)) {
            const QStringList campos = linea.split(' ');
            // Each line must split into exactly four fields, so no label or value may contain a
            // space.
            QCOMPARE(campos.size(), 4);
            tipos.insert(campos.at(0), campos.at(1));
            valores.insert(campos.at(2), campos.at(3).toDouble());
        }
        // The parser names a counter's family without its _total suffix, while its samples keep
        // it.
        QCOMPARE(tipos.value("kestavo_tramas_aceptadas"), QStringLiteral("counter"));
        QCOMPARE(tipos.value("kestavo_eventos_pendientes"), QStringLiteral("gauge"));
        // Samples without labels are keyed with empty braces.
        QCOMPARE(valores.value("kestavo_servidor_escuchando{}"), 1.0);
        QCOMPARE(valores.value("kestavo_base_datos_disponible{}"), 1.0);
        QCOMPARE(valores.value("kestavo_surgard_cliente_conectado{}"), 1.0);
        QCOMPARE(valores.value("kestavo_surgard_cliente_validado{}"), 1.0);
        QCOMPARE(valores.value("kestavo_comunicadores_conectados{}"), double(COMUNICADORES));
        QCOMPARE(valores.value("kestavo_comunicadores_registrados{}"), double(COMUNICADORES));
        QCOMPARE(valores.value("kestavo_conexiones{protocolo=SIA}") + valores.value("kestavo_conexiones{protocolo=NTCOM}"),
                 double(COMUNICADORES));
        // With a mixed protocol, each of SIA and NTCOM must account for at least half the
        // communicators' life tests.
        QVERIFY(valores.value("kestavo_tramas_aceptadas_total{protocolo=SIA,tipo=prueba_vida}") >= COMUNICADORES / 2);
        QVERIFY(valores.value("kestavo_tramas_aceptadas_total{protocolo=NTCOM,tipo=prueba_vida}") >= COMUNICADORES / 2);
        QVERIFY(valores.value("kestavo_eventos_guardados_total{}") > 0);
        QVERIFY(valores.value("kestavo_eventos_entregados_total{}") > 0);
        QVERIFY(valores.value("kestavo_memoria_residente_bytes{}") > 1e6);
        QVERIFY(valores.contains("kestavo_info{version=" KESTAVO_VERSION "}"));
        // No rejected-frame sample appears in the parsed output.
        QVERIFY(!salida.contains("rechazadas_total{"));
    }
};

QTEST_GUILESS_MAIN(TstWebPrograma)
#include "tst_web_programa.moc"
