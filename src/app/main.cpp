#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/Receptor.h"
#include "app/Reloj.h"
#include "app/TForm1.h"

namespace {
const char MUTEX_INSTANCIA[] = "Wiyxci\\Zcyrknl_Qwxrvsk_Yfifjgsh";
int tuberiaSenales[2] = {-1, -1};

void alRecibirSenal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(tuberiaSenales[1], &c, 1);
}

// Exclusive lock on a file named after the instance mutex; the kernel frees it if we die.
int TomaInstancia() {
    QString nombre = QString::fromLatin1(MUTEX_INSTANCIA);
    nombre.replace(QLatin1Char('\\'), QLatin1Char('_'));
    const QByteArray ruta = QDir(QDir::tempPath()).filePath(nombre + QStringLiteral(".lock")).toLocal8Bit();
    const int fd = open(ruta.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Tens of thousands of communicators need as many descriptors as the system allows us.
void SubeLimiteDescriptores() {
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
        l.rlim_cur = l.rlim_max;
        setrlimit(RLIMIT_NOFILE, &l);
    }
}
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int instancia = TomaInstancia();
    if (instancia < 0) {
        QMessageBox caja(QMessageBox::Warning, QStringLiteral("Kestavo - Virelion"),
                         QStringLiteral("Kestavo ya se está ejecutando en esta PC.\r\n\r\nSolo se permite una copia del "
                                        "programa a la vez."),
                         QMessageBox::Ok);
        caja.setWindowFlag(Qt::WindowStaysOnTopHint);
        if (qEnvironmentVariableIsEmpty("KESTAVO_SIN_AVISO"))
            caja.exec();
        return 0;
    }
    SubeLimiteDescriptores();
    signal(SIGPIPE, SIG_IGN);

    Receptor receptor(Reloj::sistema());
    TForm1 ventana(receptor, Reloj::sistema(), QCoreApplication::applicationDirPath());

    // Termination signals and the session's end close without asking, through the full close sequence.
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, tuberiaSenales);
    QSocketNotifier senales(tuberiaSenales[0], QSocketNotifier::Read);
    QObject::connect(&senales, &QSocketNotifier::activated, &ventana, [&] {
        char c;
        [[maybe_unused]] ssize_t n = read(tuberiaSenales[0], &c, 1);
        ventana.CierraSinPreguntar();
        QCoreApplication::quit();
    });
    for (int s : {SIGTERM, SIGHUP, SIGINT})
        signal(s, alRecibirSenal);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &ventana, [&](QSessionManager&) {
        ventana.SalidaSinPreguntar = true;
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &ventana, [&] { ventana.CierraSinPreguntar(); });

    ventana.show();
    const int r = app.exec();
    flock(instancia, LOCK_UN);
    close(instancia);
    return r;
}
