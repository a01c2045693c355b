/*
 * Turns the receiver's states into the operator's texts and lamp colours. Each function depends
 * only on its arguments, so the window and the status service can share them and show the same
 * results.
 */
#include "app/Presentacion.h"

Lampara LamparaEstado(bool activo) {
    return activo ? Lampara::Verde : Lampara::Roja;
}

// Without a breakdown, only the total is shown. With one, the labels follow porProtocolo's order,
// joined by two spaces.
QString TextoConexiones(const ConteoConexiones& c) {
    if (!c.desglose)
        return QStringLiteral("Client Connected : %1").arg(c.total);
    QStringList partes;
    for (const auto& [etiqueta, n] : c.porProtocolo)
        partes << etiqueta + QStringLiteral(": ") + QString::number(n);
    return QStringLiteral("Client Connected : %1   (").arg(c.total) + partes.join(QStringLiteral("  ")) + QLatin1Char(')');
}

QString TextoCola(const EstadoCola& e) {
    return QStringLiteral("Eventos por enviar: %1 / %2").arg(e.pendientes).arg(e.capacidad);
}

// The order of the checks matters: no database is red even when the queue is empty. With a
// capacity of 10000, 0 is green, 9999 is yellow, and 10000 or more is red.
Lampara LamparaCola(const EstadoCola& e) {
    if (!e.disponible)
        return Lampara::Roja;
    if (e.pendientes == 0)
        return Lampara::Verde;
    return e.pendientes < e.capacidad ? Lampara::Amarilla : Lampara::Roja;
}

Lampara LamparaSurgard(const EstadoSurgard& e) {
    switch (e.enlace) {
    case EstadoSurgard::Detenido: return Lampara::Roja;
    case EstadoSurgard::Esperando:
    case EstadoSurgard::APrueba: return Lampara::Amarilla;
    case EstadoSurgard::Validado: return Lampara::Lima;
    }
    // A value outside the enum falls back to red.
    return Lampara::Roja;
}

QString TextoEstadoSurgard(const EstadoSurgard& e) {
    switch (e.enlace) {
    case EstadoSurgard::Detenido: return QStringLiteral("Detenido (puerto ") + e.Puerto + QLatin1Char(')');
    case EstadoSurgard::Esperando: return QStringLiteral("Esperando cliente en puerto ") + e.Puerto;
    case EstadoSurgard::APrueba: return QStringLiteral("A prueba: ") + e.ClienteIP;
    case EstadoSurgard::Validado: return QStringLiteral("Cliente: ") + e.ClienteIP;
    }
    return QString();
}

QString TextoDetalleSurgard(const EstadoSurgard& e) {
    // When no valid heartbeat time is known, it is shown as "--".
    const QString hb = e.UltimoHeartbeatOK.isValid() ? e.UltimoHeartbeatOK.toString(QStringLiteral("HH:mm:ss"))
                                                     : QStringLiteral("--");
    return QStringLiteral("RR ") + e.Receptora + QStringLiteral("  LLL ") + e.Linea +
           QStringLiteral("   Último heartbeat OK: ") + hb;
}

// Any nonzero state counts as closed, not only 1.
QString TextoEntradaNTCOM(int estado) {
    return estado ? QStringLiteral("Entrada Cerrada") : QStringLiteral("Entrada Abierta");
}

Lampara LamparaEntradaNTCOM(int estado) {
    return estado ? Lampara::Lima : Lampara::Roja;
}

Lampara LamparaSalidaNTCOM(int estado) {
    return estado ? Lampara::Lima : Lampara::Negra;
}
