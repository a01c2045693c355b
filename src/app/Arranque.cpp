/*
 * Handles the receiver's startup chores. It reads the command line, and it guards a single running
 * instance with a listening socket in Linux's abstract namespace, which the kernel frees when the
 * socket is closed. It also locks and checks the data folder, and turns termination signals into a
 * call on the Qt event loop. The instance socket and the folder lock last only as long as their
 * returned descriptors stay open. Signals reach the loop through a socket pair: the handler only
 * writes a byte, and a QSocketNotifier reads it and calls the stored function.
 */
#include "app/Arranque.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Prints in the local 8-bit encoding and adds the newline.
void Imprime(FILE* f, const QString& texto) {
    std::fputs(texto.toLocal8Bit().constData(), f);
    std::fputc('\n', f);
}
}

// Returns an exit code (0 after help or version, 2 after a usage error) or nullopt to go on with o
// filled in. argv[0] is kept because the parser expects the program name first.
std::optional<int> LeeOpciones(int argc, char** argv, Opciones& o) {
    QStringList argumentos;
    for (int i = 0; i < argc; ++i)
        argumentos << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser p;
    p.setApplicationDescription(
        QStringLiteral("Kestavo: receptora virtual de alarmas (SIA DC-09, NTCOM) con salida Sur-Gard System III."));
    const QCommandLineOption ayuda({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Muestra esta ayuda."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Muestra la versión."));
    const QCommandLineOption sinVentana(
        QStringLiteral("sin-ventana"),
        QStringLiteral("Funciona como servicio, sin ventana ni pantalla: el registro sale por la salida estándar, "
                       "una línea por mensaje."));
    const QCommandLineOption carpeta(
        QStringLiteral("carpeta"),
        QStringLiteral("Guarda Kestavo.ini y Kestavo.db en CARPETA (se crea si no existe) en lugar de junto al "
                       "programa."),
        QStringLiteral("CARPETA"));
    p.addOptions({ayuda, version, sinVentana, carpeta});

    const QString prog = QStringLiteral("kestavo");
    auto falla = [&](const QString& texto) {
        Imprime(stderr, prog + QStringLiteral(": ") + texto + QStringLiteral(" (") + prog +
                            QStringLiteral(" --help muestra las opciones)"));
        return 2;
    };
    if (!p.parse(argumentos)) {
        if (!p.unknownOptionNames().isEmpty()) {
            const QString nombre = p.unknownOptionNames().constFirst();
            // One-letter options are shown with "-", longer ones with "--".
            return falla(QStringLiteral("opción desconocida: ") + (nombre.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) +
                         nombre);
        }
        // The only other refusal: --carpeta with no value after it.
        return falla(QStringLiteral("--carpeta necesita una carpeta"));
    }
    if (p.isSet(ayuda)) {
        // Without an application object the parser cannot know the program's name.
        Imprime(stdout, p.helpText().replace(QStringLiteral("<executable_name>"), prog).trimmed());
        return 0;
    }
    if (p.isSet(version)) {
        Imprime(stdout, prog + QStringLiteral(" ") + QStringLiteral(KESTAVO_VERSION));
        return 0;
    }
    if (!p.positionalArguments().isEmpty())
        return falla(QStringLiteral("argumento inesperado: ") + p.positionalArguments().constFirst());
    o.sinVentana = p.isSet(sinVentana);
    if (p.isSet(carpeta)) {
        const QString c = p.value(carpeta);
        // An empty value, as in --carpeta "", is refused like a missing one.
        if (c.isEmpty())
            return falla(QStringLiteral("--carpeta necesita una carpeta"));
        // A relative path is made absolute against the current directory at the moment of parsing.
        o.carpeta = QDir(c).absolutePath();
    }
    return std::nullopt;
}

namespace {
// Who listens on the lock's name: the kernel keeps the credentials of the process that called
// listen, and hands them to whoever connects.
QString TitularInstancia(const sockaddr_un& a, socklen_t largo) {
    // The connect is non-blocking. If the holder's backlog is full it fails at once, and the
    // default "taken but not responding" message stands. SO_PEERCRED then gives the pid and uid of
    // the process that called listen.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return QStringLiteral("titular desconocido");
    QString r = QStringLiteral("titular desconocido: el nombre está tomado pero no responde");
    ucred cred{};
    socklen_t tam = sizeof cred;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), largo) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &tam) == 0) {
        QString nombre;
        // If the process has gone or /proc cannot be read, its name is simply left out.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(cred.pid));
        if (comm.open(QIODevice::ReadOnly))
            nombre = QString::fromLocal8Bit(comm.readAll()).trimmed();
        QString cuenta = QString::number(cred.uid);
        passwd pw{};
        passwd* encontrada = nullptr;
        char memoria[1024];
        // When the account name cannot be looked up within the 1024-byte buffer, only the numeric
        // uid is shown.
        if (getpwuid_r(cred.uid, &pw, memoria, sizeof memoria, &encontrada) == 0 && encontrada)
            cuenta = QString::fromLocal8Bit(pw.pw_name) + QStringLiteral(" (uid %1)").arg(cred.uid);
        // For example: "proceso 1234 (kestavo), cuenta 1000" when the uid has no passwd entry.
        r = QStringLiteral("proceso %1").arg(cred.pid) + (nombre.isEmpty() ? QString() : QStringLiteral(" (") + nombre + QLatin1Char(')')) +
            QStringLiteral(", cuenta ") + cuenta;
    }
    close(fd);
    return r;
}
}

// Returns the listening descriptor, which must stay open for as long as the instance runs, or -1.
// On failure it can also report who holds the name. The name is cut to fit sun_path after the
// leading NUL.
int TomaInstancia(QString* titular) {
    // KESTAVO_INSTANCIA lets tests and developers run copies side by side under their own name.
    QByteArray nombre = qgetenv("KESTAVO_INSTANCIA");
    if (nombre.isEmpty())
        nombre = MUTEX_INSTANCIA;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const size_t largo = std::min(size_t(nombre.size()), sizeof a.sun_path - 1);
    std::memcpy(a.sun_path + 1, nombre.constData(), largo); // sun_path[0] stays 0: the abstract name space
    // Abstract names are delimited by length, so the size counts only the leading NUL and the
    // name. Trailing padding would make a different name.
    const socklen_t tam = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + largo);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // If another process already holds the name, the bind fails; only then is the holder looked
    // up.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), tam) != 0 || listen(fd, 64) != 0) {
        close(fd);
        if (titular)
            *titular = TitularInstancia(a, tam);
        return -1;
    }
    return fd;
}

// Accepting and closing each connection keeps probes such as TitularInstancia from filling the
// backlog. Because the socket is non-blocking, the loop ends when accept4 finds no more waiting.
// The notifier belongs to padre.
void AtiendeInstancia(int fd, QObject* padre) {
    auto* aviso = new QSocketNotifier(fd, QSocketNotifier::Read, padre);
    QObject::connect(aviso, &QSocketNotifier::activated, aviso, [fd] {
        int c;
        while ((c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
            close(c);
    });
}

// flock holds the lock only while the returned descriptor stays open. LOCK_NB makes a second copy
// fail at once instead of waiting. O_NOFOLLOW refuses a symbolic link in place of the lock file.
int BloqueaCarpeta(const QString& carpeta, QString& error) {
    const QString ruta = QDir(carpeta).filePath(QStringLiteral("Kestavo.bloqueo"));
    const int fd = open(QFile::encodeName(ruta).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int e = errno;
        error = QStringLiteral("no se puede abrir ") + ruta + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(e));
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        close(fd);
        // EWOULDBLOCK means another process holds the lock; any other errno is reported as is.
        error = e == EWOULDBLOCK ? QStringLiteral("otra copia de Kestavo ya usa la carpeta ") + carpeta +
                                       QStringLiteral(" (") + ruta + QStringLiteral(" bloqueado)")
                                 : QStringLiteral("no se puede bloquear ") + ruta + QStringLiteral(": ") +
                                       QString::fromLocal8Bit(std::strerror(e));
        return -1;
    }
    return fd;
}

bool PreparaCarpeta(const QString& carpeta, QString& error) {
    const QFileInfo info(carpeta);
    if (info.exists() && !info.isDir()) {
        error = QStringLiteral("no es una carpeta: ") + carpeta;
        return false;
    }
    // errno is cleared first because mkpath can fail without setting it; in that case no system
    // message is added.
    errno = 0;
    if (!QDir().mkpath(carpeta)) {
        const int e = errno;
        error = QStringLiteral("no se puede crear la carpeta ") + carpeta +
                (e ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(e)) : QString());
        return false;
    }
    // Creating a temporary file proves the folder can be written to; QTemporaryFile removes it
    // when prueba goes out of scope.
    QTemporaryFile prueba(QDir(carpeta).filePath(QStringLiteral(".kestavo-XXXXXX")));
    if (!prueba.open()) {
        error = QStringLiteral("no se puede escribir en la carpeta ") + carpeta + QStringLiteral(": ") +
                prueba.errorString();
        return false;
    }
    return true;
}

namespace {
// The signal socket pair is shared by every SenalesTerminacion: index 1 is written by the handler
// and index 0 is read by the notifier.
int tuberiaSenales[2] = {-1, -1};

// The handler only writes one byte and restores errno, so code it interrupts does not see errno
// change. The write end is non-blocking, so when the socket is full the byte is dropped, but the
// unread bytes still wake the reader.
void alRecibirSenal(int) {
    const int e = errno;
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(tuberiaSenales[1], &c, 1);
    errno = e;
}
}

// The pair is created on the first construction only. The notifier drains every pending byte and
// then calls alTerminar once, so signals that arrive close together may lead to a single call.
// SA_RESTART lets system calls interrupted by SIGTERM, SIGINT or SIGHUP resume.
SenalesTerminacion::SenalesTerminacion(std::function<void()> f, QObject* parent)
    : QObject(parent), alTerminar(std::move(f)) {
    if (tuberiaSenales[0] < 0)
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, tuberiaSenales);
    aviso = new QSocketNotifier(tuberiaSenales[0], QSocketNotifier::Read, this);
    connect(aviso, &QSocketNotifier::activated, this, [this] {
        char b[16];
        // Reading stops when the non-blocking socket is empty and read returns -1.
        while (read(tuberiaSenales[0], b, sizeof b) > 0) {
        }
        alTerminar();
    });
    struct sigaction sa {};
    sa.sa_handler = alRecibirSenal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaction(s, &sa, nullptr);
}

SenalesTerminacion::~SenalesTerminacion() = default;
