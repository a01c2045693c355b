/*
 * Handles one SIA DC-09 frame of a connection. It parses the frame, looking up the account's key,
 * and judges the result against the time window. Then it either accepts the frame through
 * AceptaSIA, answers NAK or DUH, or returns false with nothing sent.
 */
#include "base/Configuracion.h"
#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "base/Texto.h"
#include "server/ServidorComunicadores.h"
#include "server/TClientConnection.h"
#include "sia/Dc09.h"

bool TClientConnection::ProcesaMensajeDC09(const QByteArray& Msg, int numero) {
    QByteArray clave;
    TramaDC09 t;
    const LecturaDC09 lectura = LeeTramaDC09(
        Msg,
        [&](const QByteArray& cuenta) {
            // Each key lookup first calls Revisa on the key table, then keeps the key so the
            // answer is built with the same key.
            srv.ClavesSia.Revisa(srv.log);
            return clave = srv.ClavesSia.Clave(cuenta);
        },
        t);
    const QDateTime ahora = srv.reloj.ahora().toUTC();
    const VeredictoDC09 v = AnalizaDC09(lectura, t, srv.cfg.VentanaTiempoSIA, ahora);
    // No answer to give: false, with nothing logged or sent.
    if (v.respuesta == RespuestaDC09::Ninguna)
        return false;
    if (v.respuesta == RespuestaDC09::ACK) {
        // The summary is passed as a lambda, so it is built only when AceptaSIA calls it.
        AceptaSIA({Msg, numero, v.pooll, v.Cuenta, v.UltimaMac, v.eventos, [&] { return ResumenDC09(t, v.pooll); },
                   RespuestaDC09Bytes(RespuestaDC09::ACK, t, clave, ahora)});
        return true;
    }

    // A sound frame the receiver cannot take: the answer tells the panel at once.
    emit srv.actividad();
    // A refused frame still marks the connection as validated SIA, so the inactivity sweep does
    // not close it as one without a valid message.
    ProtocoloValidado = true;
    Protocolo = QStringLiteral("SIA");
    // The log shows the decrypted text when the frame was encrypted and has text, otherwise the
    // raw frame.
    srv.log.Log(QStringLiteral("[%1] SIA DC-09 respondido ").arg(numero) +
                (v.respuesta == RespuestaDC09::NAK ? QStringLiteral("NAK") : QStringLiteral("DUH")) +
                QStringLiteral(" (") + TextoVisible(v.motivo) + QStringLiteral("): cuenta ") +
                TextoVisible(t.cuenta) + QStringLiteral("  ") + IpCliente + QStringLiteral("  <") +
                TextoVisible(t.cifrada && !t.texto.isEmpty() ? t.texto : Msg) + QStringLiteral(">"));
    Envia(RespuestaDC09Bytes(v.respuesta, t, clave, ahora));
    return true;
}
