/*
 * Runs the built program as a separate process in a temporary folder and checks what only a real
 * process shows: events kept across SIGKILL, the machine-wide single-instance lock and the
 * per-folder lock, service mode without a display, the command-line answers and exit codes, and
 * the lock across two accounts. initTestCase copies the binary named by KESTAVO_BIN and writes one
 * ini with two free loopback ports. Prepara sets up window mode with an offscreen platform,
 * PreparaServicio the --sin-ventana mode with every display variable removed, and both give the
 * lock a name unique to this temporary folder.
 */
#include <QtTest>

#include <QSqlDatabase>
#include <QSqlQuery>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include "ClienteTcp.h"
#include "TramasPrueba.h"

namespace {
// Binds port 0 on loopback, reads back the port the system assigned and closes the socket,
// returning that number for the program to use.
int PuertoLibre() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t largo = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &largo);
    ::close(fd);
    return ntohs(a.sin_port);
}

// mkpath creates the whole path, so nested folders such as "servicio/15/datos" work; [WEB]
// Puerto=0 keeps the status service off.
void EscribeIni(const QString& carpeta, int puertoCom, int puertoSg) {
    QDir().mkpath(carpeta);
    QFile ini(QDir(carpeta).filePath("Kestavo.ini"));
    ini.open(QIODevice::WriteOnly);
    ini.write(QString("[RECEPTOR]\nServidor=127.0.0.1\nPuerto=%1\n[SURGARD]\nServidor=127.0.0.1\nPuerto=%2\n[WEB]\nPuerto=0\n")
                  .arg(puertoCom)
                  .arg(puertoSg)
                  .toLatin1());
}

// Collects standard output until it holds `texto` or the time is up.
bool EsperaSalida(QProcess& p, QByteArray& salida, const QByteArray& texto, int msMax = 5000) {
    QElapsedTimer t;
    t.start();
    while (!salida.contains(texto) && t.elapsed() < msMax) {
        // Waits in 100 ms slices and appends whatever arrived, so a line split over several reads
        // is still found.
        p.waitForReadyRead(100);
        salida += p.readAllStandardOutput();
    }
    return salida.contains(texto);
}

// One SIA event over a real socket, answered with its acknowledgement.
bool EventoConfirmado(int puerto, const QByteArray& seq, const QByteArray& cuenta, const QByteArray& cid) {
    ClienteTcp c(puerto);
    c.Envia(EventoSIA(seq, cuenta, cid));
    // The reply must be exactly the ACK's bytes, read only up to that length.
    return c.Lee(AckEsperado(seq, cuenta).size()) == AckEsperado(seq, cuenta);
}

// A termination signal closes the program through its close sequence, with exit code 0.
bool TerminaLimpio(QProcess& p, int senal = SIGTERM) {
    ::kill(pid_t(p.processId()), senal);
    // NormalExit with code 0 means the program caught the signal and returned from its close
    // sequence instead of being ended by it.
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool CargaBiblioteca(qint64 pid, const char* nombre) {
    // Each mapped file of the process appears by path in its maps file, so a plain substring match
    // finds a loaded library.
    QFile mapas(QString("/proc/%1/maps").arg(pid));
    return mapas.open(QIODevice::ReadOnly) && mapas.readAll().contains(nombre);
}
}

// The real program, started in a temporary folder, as an installer would run it.
class TstPrograma : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString programa;
    int puertoCom = 0, puertoSg = 0;

    void Prepara(QProcess& p) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets window mode start without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Only standard error is forwarded to the test's own; standard output stays with QProcess.
        env.insert("KESTAVO_INSTANCIA", Instancia()); // the lock is machine-wide: a name of our own
        env.insert("KESTAVO_SIN_AVISO", "1");
        p.setProcessEnvironment(env);
        p.setProgram(programa);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    // The folder path makes the lock name unique to this run, so other runs on the machine do not
    // collide with it.
    QString Instancia() const { return "kestavo-prueba:" + dir.path(); }
    // The service mode, with no display variables at all.
    void PreparaServicio(QProcess& p, const QString& binario, const QStringList& argumentos) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            env.remove(v);
        env.insert("KESTAVO_INSTANCIA", Instancia());
        p.setProcessEnvironment(env);
        p.setProgram(binario);
        // --sin-ventana always comes first; opciones replaces the whole list with setArguments.
        p.setArguments(QStringList{"--sin-ventana"} + argumentos);
    }
    bool Escucha(int puerto) {
        // Up to 100 attempts 50 ms apart, about five seconds, until the port accepts a connection.
        for (int i = 0; i < 100; ++i) {
            ClienteTcp c(puerto);
            if (c.conectado)
                return true;
            QTest::qWait(50);
        }
        return false;
    }

private slots:
    void initTestCase() {
        const QString bin = qEnvironmentVariable("KESTAVO_BIN");
        QVERIFY2(QFile::exists(bin), "KESTAVO_BIN");
        // Prepara passes no --carpeta, so the window-mode runs depend on this copy and the ini
        // sharing one folder.
        programa = dir.filePath("kestavo");
        QVERIFY(QFile::copy(bin, programa));
        puertoCom = PuertoLibre();
        puertoSg = PuertoLibre();
        EscribeIni(dir.path(), puertoCom, puertoSg);
    }

    // An acknowledged event survives SIGKILL and is the first frame the next client receives.
    void eventoSobreviveAlKill() {
        QProcess p;
        Prepara(p);
        p.start();
        QVERIFY(p.waitForStarted());
        QVERIFY(Escucha(puertoCom));
        // The event is acknowledged before the kill, and kill sends SIGKILL, so no close sequence
        // runs.
        QVERIFY(EventoConfirmado(puertoCom, "0007", "2768", "1130 01 005"));
        p.kill();
        QVERIFY(p.waitForFinished());

        p.start();
        QVERIFY(p.waitForStarted());
        // The restarted program has the same settings; the test waits until its Sur-Gard port
        // accepts connections.
        QVERIFY(Escucha(puertoSg));
        ClienteTcp sg(puertoSg);
        // 23 bytes is a Contact ID frame plus DC4: account 2768 and "1130 01 005" give
        // "E13001005", and it arrives before anything else on the new connection.
        QCOMPARE(sg.Lee(23), QByteArray("501001 182768E13001005\x14"));
        // ACK byte for the delivered frame.
        sg.Envia("\x06");

        // A second copy ends at once with code 0 and leaves the first alone.
        QProcess segunda;
        Prepara(segunda);
        segunda.start();
        // Same lock name as the running copy: the second one must end on its own with code 0 while
        // the first keeps running.
        QVERIFY(segunda.waitForFinished(10000));
        QCOMPARE(segunda.exitCode(), 0);
        QCOMPARE(p.state(), QProcess::Running);

        QVERIFY(TerminaLimpio(p));
    }

    void servicioSinPantalla_data() {
        QTest::addColumn<int>("senal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    // As systemd starts it: no display, data in its own folder, log on standard output; a
    // termination signal runs the close sequence, which leaves the database closed.
    void servicioSinPantalla() {
        QFETCH(int, senal);
        // Each signal row gets its own data folder and ports, so the rows share no database.
        const QString datos = dir.filePath(QString("servicio/%1/datos").arg(senal));
        const int com = PuertoLibre(), sg = PuertoLibre();
        EscribeIni(datos, com, sg);
        QProcess p;
        PreparaServicio(p, programa, {"--carpeta", datos});
        // Standard output is captured separately, since in this mode the log goes there.
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start();
        QVERIFY(p.waitForStarted());
        QVERIFY(Escucha(com));
        QVERIFY(EventoConfirmado(com, "0011", "4321", "1130 02 007"));
        QByteArray salida;
        QVERIFY2(EsperaSalida(p, salida, "\nEvento: 4321  "), salida.constData());
        QVERIFY(salida.contains("Configuración: Receptor 127.0.0.1:"));
        // Service mode must load Qt Core but neither Widgets nor Gui.
        QVERIFY(CargaBiblioteca(p.processId(), "libQt6Core"));
        QVERIFY(!CargaBiblioteca(p.processId(), "libQt6Widgets"));
        QVERIFY(!CargaBiblioteca(p.processId(), "libQt6Gui"));
        // While the database is open in SQLite's WAL mode, the -wal file exists beside it.
        QVERIFY(QFile::exists(QDir(datos).filePath("Kestavo.db-wal")));

        // The close's own line is still waiting when the close begins: it reaches the journal too.
        QVERIFY(TerminaLimpio(p, senal));
        salida += p.readAllStandardOutput();
        QVERIFY2(salida.contains("\nSalida del programa pedida por el sistema "), salida.right(600).constData());
        // SQLite removes the -wal file when the last connection closes normally, so its absence
        // shows the close sequence closed the database.
        QVERIFY(!QFile::exists(QDir(datos).filePath("Kestavo.db-wal"))); // closed, not abandoned
        {
            QSqlDatabase bd = QSqlDatabase::addDatabase("QSQLITE", "servicio");
            bd.setDatabaseName(QDir(datos).filePath("Kestavo.db"));
            QVERIFY(bd.open());
            QSqlQuery q(bd);
            // The fields are concatenated: "SIA", qualifier "1", event "130", partition "02", zone
            // "007" and Enviado "0" give "SIA1130020070", sent flag 0 because no Sur-Gard client
            // ever connected.
            QVERIFY(q.exec("SELECT Protocolo || Calificador || Evento || Particion || Zona || Enviado FROM Eventos "
                           "WHERE Cuenta='4321'"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), QString("SIA1130020070"));
            QVERIFY(!q.next());
        }
        // Called after the block ends so no QSqlDatabase or query still uses the connection.
        QSqlDatabase::removeDatabase("servicio");
    }

    // Two copies under different lock names never share a folder; what the receiver creates
    // there is its account's alone.
    void carpetaDeUnaCopia() {
        const QString datos = dir.filePath("compartida");
        const int com = PuertoLibre();
        EscribeIni(datos, com, PuertoLibre());
        QProcess primera;
        PreparaServicio(primera, programa, {"--carpeta", datos});
        primera.start();
        QVERIFY(primera.waitForStarted());
        QVERIFY(Escucha(com));

        QProcess segunda;
        PreparaServicio(segunda, programa, {"--carpeta", datos});
        QProcessEnvironment env = segunda.processEnvironment();
        // A different lock name clears the machine-wide lock, so only the folder's own lock can
        // refuse this copy.
        env.insert("KESTAVO_INSTANCIA", Instancia() + ":otra");
        segunda.setProcessEnvironment(env);
        segunda.start();
        QVERIFY(segunda.waitForFinished(10000));
        // Exit code 3 and a one-line message naming the folder mark the refusal.
        QCOMPARE(segunda.exitCode(), 3);
        const QString error = QString::fromLocal8Bit(segunda.readAllStandardError());
        QVERIFY2(error.contains("otra copia de Kestavo ya usa la carpeta " + datos), qPrintable(error));

        // The first copy still takes and acknowledges events after the refusal.
        QVERIFY(EventoConfirmado(com, "0021", "4321", "1130 02 007"));
        for (const char* f : {"Kestavo.db", "Kestavo.db-wal", "Kestavo.bloqueo"}) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(QDir(datos).filePath(f)).constData(), &st), 0);
            // Only the permission bits are compared: each file must be owner read/write and
            // nothing else.
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        }
        QVERIFY(TerminaLimpio(primera));
    }

    void opciones_data() {
        QTest::addColumn<QStringList>("argumentos");
        QTest::addColumn<int>("codigo");
        QTest::addColumn<QString>("texto");
        const QString archivo = dir.filePath("Kestavo.ini");
        QTest::newRow("ayuda") << QStringList{"--help"} << 0 << "--carpeta <CARPETA>";
        QTest::newRow("versión") << QStringList{"--version"} << 0 << "kestavo " KESTAVO_VERSION;
        // Codes: 0 for help and version, 1 for window mode without a display, 2 for every usage or
        // folder error.
        QTest::newRow("ventana sin pantalla") << QStringList{} << 1 << "--sin-ventana funciona sin ella";
        QTest::newRow("opción desconocida") << QStringList{"--sin-ventanas"} << 2 << "opción desconocida: --sin-ventanas";
        QTest::newRow("argumento de más") << QStringList{"--sin-ventana", "datos"} << 2 << "argumento inesperado: datos";
        QTest::newRow("carpeta sin valor") << QStringList{"--carpeta"} << 2 << "--carpeta";
        QTest::newRow("carpeta bajo un archivo") << QStringList{"--sin-ventana", "--carpeta", archivo + "/datos"} << 2
                                                 << "no se puede crear la carpeta " + archivo + "/datos";
        QTest::newRow("carpeta que es un archivo") << QStringList{"--sin-ventana", "--carpeta", archivo} << 2
                                                   << "no es una carpeta: " + archivo;
        // /proc exists and is a folder but cannot be written.
        QTest::newRow("carpeta sin escritura") << QStringList{"--sin-ventana", "--carpeta", "/proc"} << 2
                                               << "no se puede escribir en la carpeta /proc";
    }
    // Answers and errors come at once, before anything starts, and need no display.
    void opciones() {
        QFETCH(QStringList, argumentos);
        QFETCH(int, codigo);
        QFETCH(QString, texto);
        QProcess p;
        PreparaServicio(p, programa, {});
        // Replaces the --sin-ventana that PreparaServicio set, so the empty row runs window mode
        // with no display variables.
        p.setArguments(argumentos);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start();
        QVERIFY(p.waitForFinished(10000));
        const QString salida = QString::fromUtf8(p.readAll());
        QCOMPARE(p.exitCode(), codigo);
        QVERIFY2(salida.contains(texto), qPrintable(salida));
        if (codigo != 0)
            QCOMPARE(salida.trimmed().count('\n'), 0); // an error is one line
    }

    // The lock is one for the whole machine: a copy of another account is refused while one
    // runs and starts once it has ended.
    void instanciaEntreUsuarios() {
        // Switching the child to another account needs root and an existing nobody account.
        const passwd* nadie = getpwnam("nobody");
        if (geteuid() != 0 || !nadie)
            QSKIP("needs root and the account nobody");
        const uid_t uid = nadie->pw_uid;
        const gid_t gid = nadie->pw_gid;
        // Under /tmp, which every account can cross, unlike a private TMPDIR.
        QTemporaryDir comun("/tmp/kestavo-usuarios-XXXXXX");
        QVERIFY(comun.isValid());
        // Others get read and traverse rights on the shared folder so nobody can reach its own
        // subfolder and the binary.
        QVERIFY(QFile::setPermissions(comun.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ReadOther | QFile::ExeOther));
        const QString binario = comun.filePath("kestavo");
        QVERIFY(QFile::copy(programa, binario));
        const QString deRoot = comun.filePath("root"), deNadie = comun.filePath("nobody");
        const int comRoot = PuertoLibre(), comNadie = PuertoLibre();
        EscribeIni(deRoot, comRoot, PuertoLibre());
        EscribeIni(deNadie, comNadie, PuertoLibre());
        // nobody owns its data folder and ini, so the copy running as nobody can create its files
        // there.
        QVERIFY(::chown(deNadie.toLocal8Bit().constData(), uid, gid) == 0);
        QVERIFY(::chown(QDir(deNadie).filePath("Kestavo.ini").toLocal8Bit().constData(), uid, gid) == 0);

        auto arranca = [&](QProcess& p, bool comoNadie) {
            PreparaServicio(p, binario, {"--carpeta", comoNadie ? deNadie : deRoot});
            if (comoNadie)
                p.setChildProcessModifier([uid, gid] {
                    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
                        _exit(99);
                });
            p.start();
        };
        auto rechazada = [&](bool comoNadie) {
            QProcess p;
            arranca(p, comoNadie);
            if (!p.waitForFinished(10000) || p.exitCode() != 3)
                qWarning() << "exit code" << p.exitCode() << "(99: the account could not be changed)";
            return p.exitCode();
        };
        // The refusal names the holder: its process and its account.
        auto nombraTitular = [&](QProcess& titular, const char* cuenta, bool comoNadie) {
            QProcess p;
            arranca(p, comoNadie);
            p.waitForFinished(10000);
            const QString error = QString::fromLocal8Bit(p.readAllStandardError());
            // The expected text includes the holder's process id and its account with uid.
            const QString esperado = QString("ya se está ejecutando en esta PC. Solo se permite una copia del programa a "
                                             "la vez. (proceso %1 (kestavo), cuenta %2")
                                         .arg(titular.processId())
                                         .arg(cuenta);
            if (!error.contains(esperado))
                qWarning() << error;
            return p.exitCode() == 3 && error.contains(esperado);
        };

        QProcess primera;
        arranca(primera, false);
        // A folder that does not allow running programs skips the test instead of failing it.
        if (!primera.waitForStarted())
            QSKIP("programs cannot run from /tmp here");
        QVERIFY(Escucha(comRoot));
        // Not 0: systemd's Restart=on-failure tries again until the holder is gone.
        QCOMPARE(rechazada(true), 3);
        QVERIFY(nombraTitular(primera, "root (uid 0)", true));
        QVERIFY(TerminaLimpio(primera));

        // Once root's copy has ended, nobody's copy may start, and now a copy as root is the one
        // refused.
        QProcess segunda;
        arranca(segunda, true);
        QVERIFY(Escucha(comNadie));
        QCOMPARE(rechazada(false), 3);
        QVERIFY(nombraTitular(segunda, "nobody (uid 65534)", false));
        QVERIFY(TerminaLimpio(segunda));
        // The copy running as nobody created its database in its own folder.
        QVERIFY(QFile::exists(QDir(deNadie).filePath("Kestavo.db")));
    }
};

// A QCoreApplication-based main, so the test itself needs no display.
QTEST_GUILESS_MAIN(TstPrograma)
#include "tst_programa.moc"
