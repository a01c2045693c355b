#pragma once
#include <QtTest>

#include <memory>

#include "ClienteTcp.h"
#include "ReceptorAbierto.h"
#include "base/Reloj.h"
#include "server/ServidorComunicadores.h"
#include "server/TClientConnection.h"

// A whole receiver started in a temporary folder on free ports of 127.0.0.1, on a test clock,
// with its log lines collected.
class ReceptorPrueba {
public:
    QTemporaryDir dir;
    RelojManual reloj;
    std::unique_ptr<ReceptorAbierto> rec;
    QStringList lineas;

    ~ReceptorPrueba() { Detiene(); }

    void Arranca(const QByteArray& extra = {}) {
        QFile ini(dir.filePath("Kestavo.ini"));
        if (!ini.exists()) {
            QVERIFY(ini.open(QIODevice::WriteOnly));
            // The status service stays off unless a test asks for it on a port of its own.
            ini.write("[RECEPTOR]\nServidor=127.0.0.1\nPuerto=0\n[SURGARD]\nServidor=127.0.0.1\nPuerto=0\n" +
                      (extra.contains("[WEB]") ? QByteArray() : QByteArrayLiteral("[WEB]\nPuerto=0\n")) + extra);
            ini.close();
        }
        rec = std::make_unique<ReceptorAbierto>(reloj);
        QObject::connect(&rec->log, &RegistroLog::lote, [this](const QStringList& l) { lineas += l; });
        rec->FormShow(dir.path());
    }
    void Detiene() {
        if (rec)
            rec->FormClose();
        rec.reset();
    }
    int Puerto() { return rec->servidor->WSocketServer1.PuertoLocal(); }
    QStringList Lineas(const QString& contiene) {
        rec->log.VaciaLogPendiente();
        return lineas.filter(contiene);
    }
    bool Logueado(const QString& inicio) {
        rec->log.VaciaLogPendiente();
        for (const QString& l : lineas)
            if (l.startsWith(inicio))
                return true;
        return false;
    }
    // The n-th accepted connection (from 1), once the listener holds at least n.
    TClientConnection* Conexion(int n) {
        QElapsedTimer t;
        t.start();
        while (rec->servidor->WSocketServer1.Cuenta() < n && t.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto& lista = rec->servidor->WSocketServer1.Conexiones();
        if (int(lista.size()) < n)
            return nullptr;
        return static_cast<TClientConnection*>(std::next(lista.begin(), n - 1)->get());
    }
    // Sends and waits for the given number of answer bytes.
    static QByteArray Pregunta(ClienteTcp& c, const QByteArray& trama, qsizetype bytes) {
        c.Envia(trama);
        return c.Lee(bytes);
    }
    void Gira(int ms = 50) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};
