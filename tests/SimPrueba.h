#pragma once
#include <QByteArray>
#include <QEventLoop>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

// One run of kestavo-sim and the "name: value" lines of its report.
struct Corrida {
    int codigo = -1;
    QMap<QString, QString> cifras;
    double Cifra(const char* nombre) const { return cifras.value(QLatin1String(nombre), QStringLiteral("-1")).toDouble(); }
};

// Runs the tool while this thread's event loop serves its peers (stand-ins or a receiver).
inline Corrida Ejecuta(const QStringList& argumentos) {
    Corrida c;
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QEventLoop bucle;
    QObject::connect(&p, &QProcess::finished, &bucle, &QEventLoop::quit);
    QObject::connect(&p, &QProcess::errorOccurred, &bucle, &QEventLoop::quit);
    QTimer::singleShot(120000, &bucle, &QEventLoop::quit);  // bound only, never reached when healthy
    p.start(qEnvironmentVariable("KESTAVO_SIM"), argumentos);
    bucle.exec();
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        return c;
    }
    c.codigo = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    for (const QByteArray& linea : p.readAllStandardOutput().split('\n')) {
        const qsizetype dos = linea.indexOf(':');
        if (dos > 0)
            c.cifras.insert(QString::fromLatin1(linea.left(dos)), QString::fromLatin1(linea.mid(dos + 1).trimmed()));
    }
    return c;
}
