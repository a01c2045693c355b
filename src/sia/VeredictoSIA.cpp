#include "sia/VeredictoSIA.h"

#include "base/Texto.h"
#include "sia/Dc09.h"
#include "sia/Sia.h"
#include "tramas/TramasSurgard.h"

namespace {

QString LineaResumen(const ContextoTrama& c, const QString& resumen) {
    return QStringLiteral("[%1] ").arg(c.numero) + TextoVisible(resumen.trimmed()) + QStringLiteral("  ") +
           FechaHoraAmPm(c.ahora);
}

// The same for a frame sent again, whichever grammar reads it; pad and time stamp left out.
QByteArray Huella(bool cifrada, QByteArrayView cuenta, QByteArrayView receptor, QByteArrayView linea,
                  QByteArrayView seq, QByteArrayView datos) {
    QByteArray h;
    h.reserve(cuenta.size() + receptor.size() + linea.size() + seq.size() + datos.size() + 6);
    h.append(cifrada ? "*|" : "|").append(cuenta.toByteArray().toUpper()).append('|').append(receptor).append('|').append(linea).append('|');
    return h.append(seq).append('|').append(datos);
}

// Why a plain frame may not come in, or empty: a key means the account must encrypt.
QString ExigeCifrado(const ContextoTrama& c, QByteArrayView cabecera, QByteArrayView datos) {
    if (c.soloCifrado)
        return QStringLiteral("trama sin cifrar y el receptor exige cifrado");
    if (!c.clave)
        return {};
    const bool otra = !datos.isEmpty() && datos.compare(cabecera, Qt::CaseInsensitive) != 0;
    if (!c.clave(cabecera.toByteArray()).isEmpty() || (otra && !c.clave(datos.toByteArray()).isEmpty()))
        return QStringLiteral("trama sin cifrar de una cuenta con clave");
    return {};
}

// A sound frame the receiver cannot take: the answer tells the panel at once.
Veredicto Rechaza(const ContextoTrama& c, RespuestaDC09 r, const QString& motivo, QByteArray bytes,
                  QByteArrayView cuenta, QByteArrayView texto) {
    Veredicto v;
    v.tipo = Veredicto::Tipo::Rechazada;
    const bool nak = r == RespuestaDC09::NAK;
    v.respuesta = nak ? Respuesta::NAK : Respuesta::DUH;
    v.motivo = motivo;
    v.bytes = std::move(bytes);
    v.lineas += QStringLiteral("[%1] SIA DC-09 respondido ").arg(c.numero) +
                (nak ? QStringLiteral("NAK") : QStringLiteral("DUH")) + QStringLiteral(" (") + TextoVisible(motivo) +
                QStringLiteral("): cuenta ") + TextoVisible(cuenta.toByteArray()) + QStringLiteral("  ") + c.ip +
                QStringLiteral("  <") + TextoVisible(texto.toByteArray()) + QStringLiteral(">");
    return v;
}

// An accepted frame of either grammar.
Veredicto Acepta(QByteArrayView trama, const ContextoTrama& c, bool pool, const QString& cuenta, const QString& mac,
                 const QList<Evento>& eventos, const std::function<QString()>& resumen, QByteArray respuesta,
                 QByteArray huella) {
    Veredicto v;
    v.tipo = Veredicto::Tipo::Aceptada;
    v.respuesta = Respuesta::ACK;
    v.bytes = std::move(respuesta);
    v.huella = std::move(huella);
    v.pool = pool;
    v.identidad.Cuenta = cuenta;
    v.identidad.Mac = mac;
    v.origen = c.ip;
    // Poll summaries are built only when they are shown: polls are most of the traffic.
    if (!pool || c.muestraPools)
        v.lineas += LineaResumen(c, resumen());
    v.eventos = eventos;
    QStringList descripciones;
    for (Evento& e : v.eventos) {
        e.Protocolo = PROTO_SIA;
        e.Cuenta = cuenta;
        e.Serie = mac;
        e.IP = c.ip;
        e.Trama = QString::fromLatin1(trama);
        descripciones += TextoVisible(DescripcionCID(e));
    }
    if (!v.eventos.isEmpty())
        v.noGuardado = QStringLiteral("Evento SIA NO confirmado al equipo (no se pudo guardar en la cola): ") +
                       TextoVisible(cuenta) + QStringLiteral("  ") + descripciones.join(QStringLiteral(", ")) +
                       QStringLiteral("  ") + c.ip;
    return v;
}

Evento DeCampos(const CamposCID& f) {
    Evento e;
    e.Calificador = f.Calificador;
    e.CodEvento = f.CodEvento;
    e.Particion = f.Particion;
    e.Zona = f.Zona;
    return e;
}

// A SIA data block's events as they go out. An account no Contact ID layout carries whole keeps
// every event as SIA.
QList<Evento> EventosSia(const VeredictoDC09& d, bool comoCid) {
    QList<Evento> eventos;
    const bool cid = comoCid && !CuentaSinDisposicionCID(d.Cuenta);
    for (const PiezaSia& p : PiezasSia(d.bloqueSia, *d.sia, cid, MAX_BLOQUE_SIA_SURGARD)) {
        if (p.cid) {
            eventos += DeCampos(*p.cid);
            continue;
        }
        Evento e;
        e.DatosSIA = p.datos;
        e.ExtendidosSIA = d.extendidosSia;
        eventos += e;
    }
    return eventos;
}

}  // namespace

Veredicto VeredictoSIA(QByteArrayView trama, const ContextoTrama& c) {
    const QDateTime ahoraUtc = c.ahora.toUTC();
    const ResultadoSIA r = ValidaSIA(trama);
    if (r.evento_ok) {
        // Where the fixed layout puts the sequence; the line prefix, the header's account and the
        // data block follow at fixed distances.
        const qsizetype seq = r.pooll ? 15 : 18;
        const QByteArrayView prefijo = trama.sliced(seq + 4, 2), cabecera = trama.sliced(seq + 7, 4);
        // What follows the data block is held to the standard grammar too: extended blocks and
        // a time stamp, nothing else.
        TramaDC09 t;
        if (LeeCuerpo(trama.sliced(seq + 12), t) && (!c.ventanaSIA || (t.hora && EnVentanaDC09(*t.hora, ahoraUtc)))) {
            const QString exige = ExigeCifrado(c, cabecera, r.UltimaCuenta.toLatin1());
            if (!exige.isEmpty()) {
                // Answered like its ACK would be: sequence, L0 and the account it files under.
                TramaDC09 a;
                a.seq = r.SEQ.toLatin1();
                a.cuenta = r.acct.toLatin1();
                return Rechaza(c, RespuestaDC09::DUH, exige, RespuestaDC09Bytes(RespuestaDC09::DUH, a, {}, ahoraUtc),
                               cabecera, trama);
            }
            QList<Evento> eventos;
            if (!r.pooll)
                eventos += DeCampos({r.Calificador, r.CodEvento, r.Particion, r.Zona});
            const bool receptor = prefijo.startsWith('R');
            const QByteArrayView ninguno;
            return Acepta(trama, c, r.pooll, r.UltimaCuenta, r.UltimaMac, eventos,
                          [&] { return ResumenSIA(trama, r.pooll); }, AckSIA(r),
                          Huella(false, cabecera, receptor ? prefijo : ninguno, receptor ? ninguno : prefijo,
                                 trama.sliced(seq, 4), t.datos));
        }
    }

    QByteArray clave;
    TramaDC09 t;
    const LecturaDC09 lectura = LeeTramaDC09(
        trama, [&](const QByteArray& cuenta) { return clave = c.clave ? c.clave(cuenta) : QByteArray(); }, t);
    const VeredictoDC09 d = AnalizaDC09(lectura, t, c.ventanaSIA, ahoraUtc);
    if (d.respuesta == RespuestaDC09::Ninguna) {
        Veredicto v;
        v.motivo = QStringLiteral("mensaje SIA DC-09 no válido");
        return v;
    }
    const QByteArrayView texto = t.cifrada && !t.texto.isEmpty() ? QByteArrayView(t.texto) : trama;
    if (d.respuesta != RespuestaDC09::ACK)
        return Rechaza(c, d.respuesta, d.motivo, RespuestaDC09Bytes(d.respuesta, t, clave, ahoraUtc), t.cuenta, texto);

    // A key proves the header's account only: another account in the data block needs its own.
    const QByteArray cuentaDatos = d.Cuenta.toLatin1();
    const QString exige = !t.cifrada ? ExigeCifrado(c, t.cuenta, cuentaDatos)
                          : cuentaDatos.compare(t.cuenta, Qt::CaseInsensitive) != 0 &&
                                  (!c.clave || c.clave(cuentaDatos).isEmpty())
                              ? QStringLiteral("cuenta de los datos sin clave propia: ") + d.Cuenta
                              : QString();
    if (!exige.isEmpty())
        return Rechaza(c, RespuestaDC09::DUH, exige, RespuestaDC09Bytes(RespuestaDC09::DUH, t, clave, ahoraUtc),
                       t.cuenta, texto);

    QList<Evento> eventos = d.sia ? EventosSia(d, c.siaComoCid) : QList<Evento>();
    for (const CamposCID& f : d.eventos)
        eventos += DeCampos(f);
    return Acepta(trama, c, d.pooll, d.Cuenta, d.UltimaMac, eventos, [&] { return ResumenDC09(t, d.pooll); },
                  RespuestaDC09Bytes(RespuestaDC09::ACK, t, clave, ahoraUtc),
                  Huella(t.cifrada, t.cuenta, t.receptor, t.linea, t.seq, t.datos));
}
