#pragma once
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

// A plain non-blocking TCP client for tests: the server under test runs on the same thread,
// so every wait spins the Qt event loop.
class ClienteTcp {
public:
    // From `origen` when given, another loopback address such as "127.0.0.2".
    explicit ClienteTcp(int puerto, const char* origen = nullptr) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (origen) {
            sockaddr_in o{};
            o.sin_family = AF_INET;
            inet_pton(AF_INET, origen, &o.sin_addr);
            ::bind(fd, reinterpret_cast<sockaddr*>(&o), sizeof o);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(puerto));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        conectado = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~ClienteTcp() {
        if (fd >= 0)
            ::close(fd);
    }
    ClienteTcp(const ClienteTcp&) = delete;
    ClienteTcp& operator=(const ClienteTcp&) = delete;

    bool Envia(const QByteArray& datos) { return ::send(fd, datos.constData(), size_t(datos.size()), MSG_NOSIGNAL) == datos.size(); }

    // Reads until `bytes` have arrived, the peer closed, or the time is up.
    QByteArray Lee(qsizetype bytes, int msMax = 3000) {
        QElapsedTimer t;
        t.start();
        while (recibido.size() < bytes && !cerrado && t.elapsed() < msMax)
            Gira();
        const QByteArray r = recibido.left(bytes);
        recibido.remove(0, r.size());
        return r;
    }
    // Everything that arrives within the given time.
    QByteArray LeeDurante(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            Gira();
        QByteArray r;
        r.swap(recibido);
        return r;
    }
    bool EsperaCierre(int msMax = 3000) {
        QElapsedTimer t;
        t.start();
        while (!cerrado && t.elapsed() < msMax)
            Gira();
        return cerrado;
    }

    int fd = -1;
    bool conectado = false;
    bool cerrado = false;
    QByteArray recibido;

private:
    void Gira() {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        char b[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, b, sizeof b, 0);
            if (n > 0) {
                recibido.append(b, n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                cerrado = true;
            break;
        }
        QThread::usleep(200);
    }
};
