/*
 * Checks, applies and tests the Sur-Gard settings the operator enters. RevisaConfigSurgard trims
 * the boxes and checks them in a fixed order, stopping at the first refusal. It fills the stored
 * forms only when every check passes. AplicaConfigSurgard expects such a passed result: it copies
 * the result into the settings, saves them, and restarts the listener only when the stored port
 * text changed. EventoPruebaSurgard recounts the queue before deciding whether a test event fits.
 */
#include "surgard/PanelSurgard.h"

#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Texto.h"
#include "store/ColaEventos.h"
#include "surgard/SalidaSurgard.h"
#include "tramas/TramasSurgard.h"

namespace {
// Reads s as an int, or gives siNo when the text is not a number. Each caller picks a siNo that
// its own range check refuses or that can never match a real value.
int Numero(const QString& s, int siNo) {
    bool ok = false;
    const int n = s.toInt(&ok);
    return ok ? n : siNo;
}
}

RevisionSurgard RevisaConfigSurgard(const QString& receptora, const QString& linea, const QString& puerto,
                                    const QString& cajaPuertoComunicadores, int puertoComunicadores,
                                    const QString& heartbeat) {
    RevisionSurgard r;
    const QString rr = receptora.trimmed(), lll = linea.trimmed(), pt = puerto.trimmed(), hbt = heartbeat.trimmed();
    // Records the box and message on r and returns a copy. A refused result therefore keeps empty
    // Receptora, Linea and Puerto and a Heartbeat of 0.
    const auto falla = [&r](CampoSurgard campo, const QString& mensaje) {
        r.campo = campo;
        r.mensaje = mensaje;
        return r;
    };
    if (rr.size() != 2 || !SoloDigitos(rr))
        return falla(CampoSurgard::Receptora, QStringLiteral("El número de receptora debe ser de 2 dígitos (00 a 99)."));
    if (lll.size() != 3 || !SoloDigitos(lll))
        return falla(CampoSurgard::Linea, QStringLiteral("El número de línea debe ser de 3 dígitos (000 a 999)."));
    // An empty or non-numeric box falls back to 0, which the range check below refuses.
    const int p = Numero(pt, 0);
    if (!SoloDigitos(pt) || p < 1 || p > 65535)
        return falla(CampoSurgard::Puerto, QStringLiteral("Puerto Surgard no válido (1 a 65535)."));
    // Compared with what the communicator port box holds now. p is already known to be 1..65535
    // here, so the -1 fallback of an unreadable box never matches.
    if (p == Numero(cajaPuertoComunicadores, -1))
        return falla(CampoSurgard::Puerto, QStringLiteral("El puerto Surgard no puede ser el mismo que el de los "
                                                          "comunicadores (") + cajaPuertoComunicadores + QStringLiteral(")."));
    // Also compared with the port actually bound. -1 (not listening) never matches.
    if (p == puertoComunicadores)
        return falla(CampoSurgard::Puerto, QStringLiteral("El puerto Surgard no puede ser el mismo que el de los "
                                                          "comunicadores (%1).").arg(puertoComunicadores));
    const int hb = Numero(hbt, -1);
    // The -1 fallback for an unreadable box is refused by hb < 0, while 0 passes and means no
    // heartbeat.
    if (!SoloDigitos(hbt) || hb < 0 || hb > 3600)
        return falla(CampoSurgard::Heartbeat, QStringLiteral("Heartbeat en segundos: 0 (sin heartbeat) a 3600."));
    r.Receptora = rr;
    r.Linea = lll;
    // The port is stored as QString::number(p), so a box holding "0080" is kept as "80".
    r.Puerto = QString::number(p);
    r.Heartbeat = hb;
    return r;
}

void AplicaConfigSurgard(const RevisionSurgard& r, Configuracion& cfg, SalidaSurgard& surgard, RegistroLog& log) {
    // Compared before cfg is overwritten, using the normalized text: a box changed from "80" to
    // "0080" gives "80" again and causes no restart.
    const bool reiniciar = r.Puerto != cfg.SurgardPuerto;
    cfg.SurgardReceptora = r.Receptora;
    cfg.SurgardLinea = r.Linea;
    cfg.SurgardPuerto = r.Puerto;
    cfg.HeartbeatSeg = r.Heartbeat;
    cfg.GuardaConfigSurgard(log);
    log.Log(QStringLiteral("Configuración Surgard aplicada: Receptora ") + cfg.SurgardReceptora +
            QStringLiteral("  Línea ") + cfg.SurgardLinea + QStringLiteral("  Puerto ") + cfg.SurgardPuerto +
            QStringLiteral("  Heartbeat ") + QString::number(cfg.HeartbeatSeg) + QStringLiteral(" s"));
    // Receptora, line and heartbeat need no restart: each frame and heartbeat check reads them
    // from cfg when it runs.
    if (reiniciar) {
        surgard.DetieneSurgard();
        surgard.IniciaSurgard();
    }
    // Runs even without a restart, so the views show the new receptora and line.
    surgard.LedSurgard();
}

qint64 EventoPruebaSurgard(ColaEventos& cola, const Configuracion& cfg, RegistroLog& log) {
    // Recounted first, so EventosPendientes is current when compared with MaxEventosCola.
    cola.RecuentaEventos();
    if (cola.EventosPendientes >= cfg.MaxEventosCola) {
        log.Log(QStringLiteral("Evento de prueba NO puesto en la cola: la cola está llena (%1 eventos por enviar)")
                    .arg(cola.EventosPendientes));
        return 0;
    }
    const qint64 id = cola.GuardaEvento({QStringLiteral("TEST"), QStringLiteral("0000"), QString(), QString(),
                                         QStringLiteral("1"), QStringLiteral("602"), QStringLiteral("00"),
                                         QStringLiteral("000"), QStringLiteral("PRUEBA MANUAL SURGARD"), {}});
    // Logged only for a positive id. The frame text is rebuilt with the same account, qualifier,
    // event, partition and zone as the stored event, using the current receptora and line.
    if (id > 0)
        log.Log(QStringLiteral("Evento de prueba E602 cuenta 0000 puesto en la cola para Surgard: <") +
                TextoVisible(TramaSurgardCID(cfg.SurgardReceptora, cfg.SurgardLinea, QStringLiteral("0000"),
                                             QStringLiteral("1"), QStringLiteral("602"), QStringLiteral("00"),
                                             QStringLiteral("000"))) +
                QLatin1Char('>'));
    return id;
}
