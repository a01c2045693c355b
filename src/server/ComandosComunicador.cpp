/*
 * Sends commands to NTCOM communicators through the server's listener. EnviaComando checks the
 * command's data. For the keypad command it first adopts the caller's CSR sequence as the server's
 * NTCOM sequence. It then builds the command fields with CamposComando and hands them to
 * EnviaComandoNTCOM. That method picks the connection with BuscaClienteNTCOM, frames the fields
 * with the serial and the server clock's time, and sends them. Every outcome leaves one log line,
 * and a command with no live connection is refused with false rather than kept for later.
 */
#include "server/ComandosComunicador.h"

#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "base/Texto.h"
#include "ntcom/NtcomFormato.h"
#include "server/ServidorComunicadores.h"
#include "server/TClientConnection.h"

ComandosComunicador::ComandosComunicador(ServidorComunicadores& s) : srv(s) {}

TClientConnection* ComandosComunicador::BuscaClienteNTCOM(const QString& Serie_PE) const {
    // An unidentified connection has an empty serial: it never takes a command.
    if (Serie_PE.isEmpty())
        return nullptr;
    // When several live NTCOM connections share the serial, the one with the latest
    // UltimaActividad wins; on a tie the first one in the listener's list stays chosen.
    TClientConnection* elegida = nullptr;
    for (const auto& c : srv.WSocketServer1.Conexiones()) {
        auto* t = static_cast<TClientConnection*>(c.get());
        // Connections of other protocols or serials, connections already closing and connections
        // no longer connected are skipped.
        if (t->Protocolo != QLatin1String("NTCOM") || t->Serie != Serie_PE || t->Cerrando || !t->Conectada())
            continue;
        if (!elegida || t->UltimaActividad > elegida->UltimaActividad)
            elegida = t;
    }
    return elegida;
}

bool ComandosComunicador::EnviaComandoNTCOM(const QString& Serie_PE, const QString& Campos, const QString& Descripcion) {
    TClientConnection* c = BuscaClienteNTCOM(Serie_PE);
    if (!c) {
        srv.log.Log(QStringLiteral("No hay conexión activa del equipo NTCOM ") + TextoVisible(Serie_PE) +
                QStringLiteral("; comando no enviado (") + Descripcion + QLatin1Char(')'));
        return false;
    }
    // The frame is built only once a connection is found, stamped with the server clock's current
    // time as NTCOM Unix hex.
    const QByteArray trama = TramaComandoNTCOM(Serie_PE, NTCOM_UnixTimeHex(srv.reloj.ahora()), Campos);
    // A failed send is reported as false; nothing is retried or queued.
    if (!c->Envia(trama)) {
        srv.log.Log(QStringLiteral("Error enviando comando a ide=") + TextoVisible(Serie_PE) + QStringLiteral(" (") +
                Descripcion + QStringLiteral("): la conexión ya no acepta datos"));
        return false;
    }
    // Only a sent command takes a counter number, which SiguienteContador wraps back to 1 after
    // 10000.
    srv.log.Log(QLatin1Char('[') + QString::number(srv.SiguienteContador()) + QStringLiteral("] Comando a ide=") +
            TextoVisible(Serie_PE) + QStringLiteral(": ") + Descripcion);
    return true;
}

bool ComandosComunicador::EnviaComando(const QString& Serie_PE, ComandoNTCOM Comando, const QString& dato,
                                       const QString& secuencia) {
    const QString descripcion = DescripcionComando(Comando);
    if (Comando == ComandoNTCOM::Teclado) {
        // The fields are tried here with the caller's sequence, so a bad code or sequence is
        // refused before CSR_sec changes.
        if (!SecuenciaCSRValida(secuencia) || !CamposComando(Comando, secuencia, dato)) {
            srv.log.Log(QStringLiteral("Comando ") + descripcion +
                    QStringLiteral(" no enviado: el código debe ser de dígitos y la secuencia CSR de 1 o 2 dígitos "
                                   "hexadecimales"));
            return false;
        }
        // The sequence is stored upper-cased, so the build below uses it.
        srv.NTCOM.CSR_sec = secuencia.toUpper();
    }
    // Commands other than the keypad use the stored sequence as it stands, the one ManejadorNTCOM
    // moves forward on each sequence answer.
    const auto campos = CamposComando(Comando, srv.NTCOM.CSR_sec, dato);
    if (!campos) {
        srv.log.Log(QStringLiteral("Comando ") + descripcion + QStringLiteral(" no enviado: dato no válido"));
        return false;
    }
    return EnviaComandoNTCOM(Serie_PE, *campos, descripcion);
}
