#include <QtTest>

#include <signal.h>

#include "ClienteTcp.h"
#include "TramasPrueba.h"

namespace {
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
}

// The real program, started in a temporary folder, as an installer would run it.
class TstPrograma : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString programa;
    int puertoCom = 0, puertoSg = 0;

    void Prepara(QProcess& p) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", dir.path()); // a private instance lock
        env.insert("KESTAVO_SIN_AVISO", "1");
        p.setProcessEnvironment(env);
        p.setProgram(programa);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    bool Escucha(int puerto) {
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
        programa = dir.filePath("kestavo");
        QVERIFY(QFile::copy(bin, programa));
        puertoCom = PuertoLibre();
        puertoSg = PuertoLibre();
        QFile ini(dir.filePath("Kestavo.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QString("[RECEPTOR]\nServidor=127.0.0.1\nPuerto=%1\n[SURGARD]\nServidor=127.0.0.1\nPuerto=%2\n")
                      .arg(puertoCom)
                      .arg(puertoSg)
                      .toLatin1());
    }

    // An acknowledged event survives SIGKILL and is the first frame the next client receives.
    void eventoSobreviveAlKill() {
        QProcess p;
        Prepara(p);
        p.start();
        QVERIFY(p.waitForStarted());
        QVERIFY(Escucha(puertoCom));
        {
            ClienteTcp c(puertoCom);
            c.Envia(EventoSIA("0007", "2768", "1130 01 005"));
            QCOMPARE(c.Lee(AckEsperado("0007", "2768").size()), AckEsperado("0007", "2768"));
        }
        p.kill();
        QVERIFY(p.waitForFinished());

        p.start();
        QVERIFY(p.waitForStarted());
        QVERIFY(Escucha(puertoSg));
        ClienteTcp sg(puertoSg);
        QCOMPARE(sg.Lee(23), QByteArray("501001 182768E13001005\x14"));
        sg.Envia("\x06");

        // A second copy ends at once with code 0 and leaves the first alone.
        QProcess segunda;
        Prepara(segunda);
        segunda.start();
        QVERIFY(segunda.waitForFinished(10000));
        QCOMPARE(segunda.exitCode(), 0);
        QCOMPARE(p.state(), QProcess::Running);

        ::kill(pid_t(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TstPrograma)
#include "tst_programa.moc"
