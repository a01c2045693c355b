#include "app/Arranque.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
void Imprime(FILE* f, const QString& texto) {
    std::fputs(texto.toLocal8Bit().constData(), f);
    std::fputc('\n', f);
}
}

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
        if (c.isEmpty())
            return falla(QStringLiteral("--carpeta necesita una carpeta"));
        o.carpeta = QDir(c).absolutePath();
    }
    return std::nullopt;
}

int TomaInstancia() {
    // KESTAVO_INSTANCIA lets tests and developers run copies side by side under their own name.
    QByteArray nombre = qgetenv("KESTAVO_INSTANCIA");
    if (nombre.isEmpty())
        nombre = MUTEX_INSTANCIA;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const size_t largo = std::min(size_t(nombre.size()), sizeof a.sun_path - 1);
    std::memcpy(a.sun_path + 1, nombre.constData(), largo); // sun_path[0] stays 0: the abstract name space
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + largo)) != 0) {
        close(fd);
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
    errno = 0;
    if (!QDir().mkpath(carpeta)) {
        const int e = errno;
        error = QStringLiteral("no se puede crear la carpeta ") + carpeta +
                (e ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(e)) : QString());
        return false;
    }
    QTemporaryFile prueba(QDir(carpeta).filePath(QStringLiteral(".kestavo-XXXXXX")));
    if (!prueba.open()) {
        error = QStringLiteral("no se puede escribir en la carpeta ") + carpeta + QStringLiteral(": ") +
                prueba.errorString();
        return false;
    }
    return true;
}

namespace {
int tuberiaSenales[2] = {-1, -1};

void alRecibirSenal(int) {
    const int e = errno;
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(tuberiaSenales[1], &c, 1);
    errno = e;
}
}

SenalesTerminacion::SenalesTerminacion(std::function<void()> f, QObject* parent)
    : QObject(parent), alTerminar(std::move(f)) {
    if (tuberiaSenales[0] < 0)
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, tuberiaSenales);
    aviso = new QSocketNotifier(tuberiaSenales[0], QSocketNotifier::Read, this);
    connect(aviso, &QSocketNotifier::activated, this, [this] {
        char b[16];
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
