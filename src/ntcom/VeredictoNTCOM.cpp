/*
 * Turns one NTCOM frame into the Veredicto that the accept path acts on. AnalizaNTCOM checks the
 * frame and reads the identifier, account, sequence and the value that decides the kind.
 * VeredictoNTCOM then refuses events whose Contact ID fails CidValido. Otherwise it fills the log
 * line, the identity, the event with its duplicate key (or the deciding field), and the
 * acknowledgement RespuestaNTCOM builds from the current clock field. AplicaIONTCOM stands apart,
 * folding a reported "11" value into a communicator's input/output state.
 */
#include "ntcom/VeredictoNTCOM.h"

#include "base/Texto.h"
#include "ntcom/NtcomFormato.h"

namespace {
bool EsHex(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
}
}

MensajeNTCOM AnalizaNTCOM(QByteArrayView cadena) {
    MensajeNTCOM m;
    // A failed check leaves valido false and the kind Desconocido; only motivo is filled.
    if (!VerificaTramaNTCOM(cadena)) {
        m.motivo = QStringLiteral("mensaje NTCOM no válido (CRC)");
        return m;
    }
    const CamposNTCOM campos = CamposNTCOM::DeTrama(cadena);
    m.Serie_PE = campos.Valor(QStringLiteral("ide"));
    m.Cuenta_PE = campos.Valor(QStringLiteral("04"));
    m.Secuencia_PE = campos.Valor(QStringLiteral("06"));
    // The registry's columns hold 20 and 10 characters; nothing real sends more.
    if (m.Serie_PE.size() > 20 || m.Cuenta_PE.size() > 10 || TieneControl(m.Serie_PE) || TieneControl(m.Cuenta_PE)) {
        m.motivo = QStringLiteral("identificador o cuenta NTCOM no válidos");
        return m;
    }
    // The frame is marked valid before its kind is known, so a frame with none of the table's keys
    // stays valid and Desconocido.
    m.valido = true;
    static const struct {
        const char* clave;
        TipoNTCOM tipo;
    } tipos[] = {{"05", TipoNTCOM::Evento},
                 {"11", TipoNTCOM::EntradaSalida},
                 {"16", TipoNTCOM::RespuestaComando},
                 {"18", TipoNTCOM::EstadoPanel},
                 {"03", TipoNTCOM::Pool}};
    // Table order decides, so a frame holding both 05 and 03 is an event. Tiene also matches a
    // bare key, so a bare "05" makes an event with an empty value.
    for (const auto& t : tipos) {
        const QString clave = QLatin1String(t.clave);
        if (campos.Tiene(clave)) {
            m.tipo = t.tipo;
            if (t.tipo != TipoNTCOM::Pool)
                m.Valor = campos.Valor(clave);
            break;
        }
    }
    if (m.tipo == TipoNTCOM::Evento)
        m.CID_PE = m.Valor.left(16);
    return m;
}

QString ResumenNTCOM(const MensajeNTCOM& m) {
    const QString ide = TextoVisible(m.Serie_PE);
    switch (m.tipo) {
    case TipoNTCOM::Evento:
        // mid past the end gives empty text, so a short Contact ID still yields a line. Characters
        // 5 and 6 are not shown.
        return QStringLiteral("NTCOM ide=") + ide + QLatin1Char(' ') + TextoVisible(m.CID_PE.mid(0, 4)) +
               QLatin1Char(' ') + TextoVisible(m.CID_PE.mid(6, 4)) + QLatin1Char(' ') +
               TextoVisible(m.CID_PE.mid(10, 2)) + QLatin1Char(' ') + TextoVisible(m.CID_PE.mid(12, 3));
    case TipoNTCOM::EntradaSalida:
        return QStringLiteral("E/S ide=") + ide + QLatin1Char(' ') + TextoVisible(m.Valor);
    case TipoNTCOM::RespuestaComando:
        return QStringLiteral("Resp. comando ide=") + ide + QStringLiteral(" 16=") + TextoVisible(m.Valor);
    case TipoNTCOM::EstadoPanel:
        return QStringLiteral("Estado panel ide=") + ide + QStringLiteral(" 18=") + TextoVisible(m.Valor);
    case TipoNTCOM::Pool:
        return QStringLiteral("Pool ide=") + ide;
    case TipoNTCOM::Desconocido:
        break;
    }
    return QStringLiteral("NTCOM ide=") + ide + QStringLiteral(" (tipo no reconocido)");
}

QByteArray RespuestaNTCOM(const MensajeNTCOM& m, const QString& TiempoUnix) {
    switch (m.tipo) {
    case TipoNTCOM::Evento:
        return RespuestaEventoNTCOM(m.Serie_PE, TiempoUnix, m.Secuencia_PE);
    case TipoNTCOM::EntradaSalida:
        return RespuestaIONTCOM(m.Serie_PE, TiempoUnix, m.Secuencia_PE);
    case TipoNTCOM::RespuestaComando:
    case TipoNTCOM::EstadoPanel:
    case TipoNTCOM::Pool:
        return RespuestaSimpleNTCOM(m.Serie_PE, TiempoUnix);
    case TipoNTCOM::Desconocido:
        break;
    }
    return {};
}

bool CidValido(const QString& cid) {
    // The length check comes first because the loop and the qualifier test index up to position
    // 14.
    if (cid.size() < 15)
        return false;
    for (int i = 0; i < 15; ++i)
        if ((i < 4 || i >= 6) && !EsHex(cid.at(i)))
            return false;
    // The qualifier is a digit (1 new, 3 restore, 6 still present), as in the SIA grammar.
    return cid.at(6) >= QLatin1Char('0') && cid.at(6) <= QLatin1Char('9');
}

bool AplicaIONTCOM(const QString& Valor11, EstadoIONTCOM& estado) {
    const qsizetype dos = Valor11.indexOf(QLatin1Char(':'));
    // With a colon, the point is the text before it and the state is the two characters after it.
    // Without one, the point is the first two characters and the state the next two. Upper-casing
    // makes "e1:d1" and "E1:D1" equal.
    const QString punto = (dos >= 0 ? Valor11.left(dos) : Valor11.left(2)).toUpper();
    const QString valor = (dos >= 0 ? Valor11.mid(dos + 1, 2) : Valor11.mid(2, 2)).toUpper();
    int v;
    if (valor == QLatin1String("D0"))
        v = 0;
    else if (valor == QLatin1String("D1"))
        v = 1;
    else
        return false;
    int* destino = punto == QLatin1String("E1")   ? &estado.E1
                   : punto == QLatin1String("E2") ? &estado.E2
                   : punto == QLatin1String("S1") ? &estado.S1
                   : punto == QLatin1String("S2") ? &estado.S2
                                                  : nullptr;
    // An unknown point leaves the state untouched, as does an unknown state above.
    if (!destino)
        return false;
    *destino = v;
    return true;
}

Veredicto VeredictoNTCOM(QByteArrayView trama, const ContextoTrama& c) {
    Veredicto v;
    const MensajeNTCOM m = AnalizaNTCOM(trama);
    if (!m.valido) {
        v.motivo = m.motivo;
        return v;
    }
    const QString numero = QLatin1Char('[') + QString::number(c.numero) + QStringLiteral("] ");
    // One clock field serves whichever answer is built below.
    const QString TiempoUnix = NTCOM_UnixTimeHex(c.ahora);
    if (m.tipo == TipoNTCOM::Evento && !CidValido(m.CID_PE)) {
        // A malformed report would reach the monitoring software as a made-up alarm; it is
        // acknowledged all the same, or the communicator would send it for ever and hold back
        // the events behind it.
        v.tipo = Veredicto::Tipo::Rechazada;
        v.respuesta = Respuesta::ACK;
        v.razon = "cid_no_valido";
        v.motivo = QStringLiteral("Contact ID no válido");
        v.bytes = RespuestaNTCOM(m, TiempoUnix);
        v.lineas += numero + QStringLiteral("Evento NTCOM descartado (Contact ID no válido), respondido sin encolar: <") +
                    TextoVisible(trama.toByteArray()) + QLatin1Char('>');
        return v;
    }
    v.tipo = Veredicto::Tipo::Aceptada;
    // The accept path tags an answered poll "prueba_vida" instead of "otra".
    v.pool = m.tipo == TipoNTCOM::Pool;
    v.identidad.Serie = m.Serie_PE;
    v.identidad.Cuenta = m.Cuenta_PE;
    v.origen = QStringLiteral("NTCOM S:") + TextoVisible(m.Serie_PE);
    // Poll summaries are built only when they are shown: polls are most of the traffic.
    if (!v.pool || c.muestraPools)
        v.lineas += numero + ResumenNTCOM(m) + QStringLiteral("  ") + FechaHoraAmPm(c.ahora);

    switch (m.tipo) {
    case TipoNTCOM::Evento:
        // Without a sequence two equal reports are two alarms.
        if (!m.Secuencia_PE.isEmpty())
            v.huella = (m.Serie_PE + QLatin1Char('|') + m.Cuenta_PE + QLatin1Char('|') + m.Secuencia_PE +
                        QLatin1Char('|') + m.Valor).toLatin1();
        // The Contact ID is split by 0-based position (0-3, 6, 7-9, 10-11, 12-14) and is also
        // passed whole.
        v.eventos += Evento{PROTO_NTCOM,          m.CID_PE.mid(0, 4),  m.Serie_PE,         c.ip,
                            m.CID_PE.mid(6, 1),   m.CID_PE.mid(7, 3),  m.CID_PE.mid(10, 2), m.CID_PE.mid(12, 3),
                            m.CID_PE,             {}};
        // The accept path logs this when storing the event fails, so the missing acknowledgement
        // is explained.
        v.noGuardado = QStringLiteral("Evento NTCOM NO confirmado al equipo (no se pudo guardar en la cola): ") +
                       TextoVisible(m.CID_PE) + QStringLiteral("  NTCOM S:") + TextoVisible(m.Serie_PE) +
                       QStringLiteral("  ") + c.ip;
        break;
    case TipoNTCOM::EntradaSalida:
        v.campo = QStringLiteral("11");
        v.valor = m.Valor;
        break;
    case TipoNTCOM::RespuestaComando:
        v.campo = QStringLiteral("16");
        v.valor = m.Valor;
        break;
    case TipoNTCOM::EstadoPanel:
    case TipoNTCOM::Pool:
        break;
    case TipoNTCOM::Desconocido:
        // Returned without answer bytes, so the accept path sends nothing back for it.
        v.lineas += numero + QStringLiteral("Mensaje NTCOM sin respuesta (tipo no reconocido)");
        return v;
    }
    // An event's acknowledgement is built here, but the accept path holds it until the event's
    // batch is committed.
    v.bytes = RespuestaNTCOM(m, TiempoUnix);
    v.respuesta = Respuesta::ACK;
    return v;
}
