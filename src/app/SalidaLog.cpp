#include "app/SalidaLog.h"

#include <QElapsedTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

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
        // A line the reader has begun is finished first: it never gets half a line.
        const qsizetype inicio = parcial ? espera.indexOf('\n') + 1 : 0;
        qsizetype corte = espera.indexOf('\n', espera.size() - ESPERA_MAX);
        corte = corte < 0 ? espera.size() : corte + 1;
        if (corte > inicio) {
            descartadas += QByteArrayView(espera).sliced(inicio, corte - inicio).count('\n');
            espera.remove(inicio, corte - inicio);
            // One gap, one line: an aviso nobody has begun to read is told again with the new count.
            if (enAviso > 0) {
                descartadas += std::exchange(enAviso, 0);
                aviso.clear();
            }
        }
    }
    Vacia();
}

void SalidaLog::Vacia() {
    for (;;) {
        if (aviso.isEmpty() && descartadas > 0 && !parcial) {
            aviso = QStringLiteral("Registro: %1 línea(s) descartada(s) por exceso (más de %2 bytes sin leer)\n")
                        .arg(descartadas)
                        .arg(ESPERA_MAX)
                        .toUtf8();
            enAviso = std::exchange(descartadas, 0);
        }
        QByteArray& b = aviso.isEmpty() ? espera : aviso;
        if (b.isEmpty())
            break;
        // With lines dropped behind a begun line, that line alone goes first: the aviso follows it.
        const qsizetype largo = &b == &espera && parcial && descartadas > 0 ? espera.indexOf('\n') + 1 : b.size();
        const ssize_t n = esSocket ? ::send(fd, b.constData(), size_t(largo), MSG_DONTWAIT | MSG_NOSIGNAL)
                                   : ::write(fd, b.constData(), size_t(largo));
        if (n > 0) {
            if (&b == &espera)
                parcial = espera.at(n - 1) != '\n';
            else
                enAviso = 0;
            b.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            listo->setEnabled(true);
            return;
        }
        // Nobody reads any more.
        espera.clear();
        aviso.clear();
        descartadas = enAviso = 0;
        parcial = false;
    }
    listo->setEnabled(false);
}

void SalidaLog::Termina(int msMax) {
    QElapsedTimer t;
    t.start();
    Vacia();
    while ((!espera.isEmpty() || !aviso.isEmpty()) && t.elapsed() < msMax) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, int(msMax - t.elapsed()));
        Vacia();
    }
}
