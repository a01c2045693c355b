#include "app/SalidaLog.h"

#include <QElapsedTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

SalidaLog::SalidaLog(int f, QObject* parent) : QObject(parent), fd(f) {
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        esSocket = S_ISSOCK(st.st_mode);
        // A pipe is ours alone; a socket (the journal's) is written with MSG_DONTWAIT instead, and
        // a terminal or a file keeps its flags.
        if (S_ISFIFO(st.st_mode))
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    listo = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    listo->setEnabled(false);
    connect(listo, &QSocketNotifier::activated, this, &SalidaLog::Vacia);
}

void SalidaLog::Escribe(const QStringList& lineas) {
    for (QString l : lineas) {
        l.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        espera += l.toUtf8();
        espera += '\n';
    }
    if (espera.size() > ESPERA_MAX) {
        const qsizetype corte = espera.indexOf('\n', espera.size() - ESPERA_MAX);
        espera.remove(0, corte < 0 ? espera.size() : corte + 1);
    }
    Vacia();
}

void SalidaLog::Vacia() {
    while (!espera.isEmpty()) {
        const ssize_t n = esSocket ? ::send(fd, espera.constData(), size_t(espera.size()), MSG_DONTWAIT | MSG_NOSIGNAL)
                                   : ::write(fd, espera.constData(), size_t(espera.size()));
        if (n > 0) {
            espera.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            listo->setEnabled(true);
            return;
        }
        espera.clear(); // nobody reads any more
    }
    listo->setEnabled(false);
}

void SalidaLog::Termina(int msMax) {
    QElapsedTimer t;
    t.start();
    Vacia();
    while (!espera.isEmpty() && t.elapsed() < msMax) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, int(msMax - t.elapsed()));
        Vacia();
    }
}
