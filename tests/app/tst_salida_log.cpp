#include <QtTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/SalidaLog.h"

// The service mode's log on standard output, against a reader that stops reading.
class TstSalidaLog : public QObject {
    Q_OBJECT

    static QByteArray LeeTodo(int fd, int msMax = 2000) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        QByteArray r;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < msMax) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            char b[65536];
            const ssize_t n = ::read(fd, b, sizeof b);
            if (n > 0) {
                r.append(b, n);
                t.restart();
            } else if (n == 0 || t.elapsed() > 200) {
                break;
            }
        }
        return r;
    }

private slots:
    void lectorDetenido_data() {
        QTest::addColumn<bool>("socket");
        QTest::newRow("socket, as the journal") << true;
        QTest::newRow("pipe") << false;
    }
    // The writer never waits: what the kernel took is kept, then the oldest waiting lines are
    // dropped whole; once the reader reads again it gets every line complete, in order, with one
    // gap at most, told by a line that counts what is missing, and the newest last.
    void lectorDetenido() {
        QFETCH(bool, socket);
        int fd[2];
        QVERIFY((socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fd) : pipe(fd)) == 0);
        const int lector = socket ? fd[1] : fd[0];
        const int escritor = socket ? fd[0] : fd[1];
        {
            SalidaLog salida(escritor);
            const int total = 40000; // about 2 MB: more than the limit and any kernel buffer
            for (int i = 0; i < total; i += 100) {
                QStringList lote;
                for (int j = i; j < i + 100; ++j)
                    lote << QString("línea %1 ").arg(j, 6, 10, QChar('0')) + QString(40, 'x');
                salida.Escribe(lote); // returns at once even though nobody reads
            }
            salida.EscribeLinea("última\r\nparte");

            const QList<QByteArray> lineas = LeeTodo(lector).split('\n');
            QCOMPARE(lineas.last(), QByteArray()); // ends with a whole line
            QCOMPARE(lineas.at(lineas.size() - 2), QString("última  parte").toUtf8());
            QVERIFY(lineas.size() < total);
            int anterior = -1, huecos = 0, contadas = 0;
            for (int i = 0; i < lineas.size() - 2; ++i) {
                static const QRegularExpression aviso(
                    QString("^Registro: (\\d+) línea\\(s\\) descartada\\(s\\) por exceso \\(más de %1 bytes sin leer\\)$")
                        .arg(SalidaLog::ESPERA_MAX));
                const QRegularExpressionMatch m = aviso.match(QString::fromUtf8(lineas[i]));
                if (m.hasMatch()) {
                    // An aviso the reader had begun when more went is followed by another one.
                    huecos += contadas == 0;
                    contadas += m.captured(1).toInt();
                    continue;
                }
                QVERIFY2(lineas[i].startsWith(QString("línea ").toUtf8()) && lineas[i].endsWith(QByteArray(40, 'x')),
                         lineas[i].constData());
                const int n = lineas[i].mid(QString("línea ").toUtf8().size(), 6).toInt();
                QCOMPARE(n, anterior + 1 + contadas);
                anterior = n;
                contadas = 0;
            }
            QCOMPARE(anterior, total - 1);
            QCOMPARE(huecos, 1);
        }
        ::close(fd[0]);
        ::close(fd[1]);
    }

    // A reader that has gone away costs nothing: lines are dropped, no signal, no error.
    void lectorCerrado() {
        int fd[2];
        QVERIFY(socketpair(AF_UNIX, SOCK_STREAM, 0, fd) == 0);
        ::close(fd[1]);
        SalidaLog salida(fd[0]);
        salida.EscribeLinea("nadie lee");
        salida.Termina(1000);
        ::close(fd[0]);
    }
};

QTEST_GUILESS_MAIN(TstSalidaLog)
#include "tst_salida_log.moc"
