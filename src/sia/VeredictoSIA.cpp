#include "sia/VeredictoSIA.h"

#include "base/Texto.h"
#include "sia/Dc09.h"
#include "sia/Sia.h"

namespace {

constexpr qsizetype LARGO_HORA = 20; // "_HH:MM:SS,MM-DD-YYYY"

// A fixed-layout frame ends with its time stamp; with the window on, the stamp must be there
// and inside it, as the standard grammar would require.
bool HoraFijaEnVentana(QByteArrayView trama, const QDateTime& ahora) {
    if (trama.size() < LARGO_HORA)
        return false;
    const std::optional<QDateTime> hora = LeeHora(trama.last(LARGO_HORA));
    return hora && EnVentanaDC09(*hora, ahora.toUTC());
}

QString LineaResumen(const ContextoTrama& c, const QString& resumen) {
    return QStringLiteral("[%1] ").arg(c.numero) + TextoVisible(resumen.trimmed()) + QStringLiteral("  ") +
           FechaHoraAmPm(c.ahora);
}

// An accepted frame of either grammar.
Veredicto Acepta(QByteArrayView trama, const ContextoTrama& c, bool pool, const QString& cuenta, const QString& mac,
                 const QList<Evento>& eventos, const std::function<QString()>& resumen, QByteArray respuesta) {
    Veredicto v;
    v.tipo = Veredicto::Tipo::Aceptada;
    v.respuesta = Respuesta::ACK;
    v.bytes = std::move(respuesta);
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

Evento DeCampos(const CamposCID& f, const QByteArray& datosSIA = {}) {
    Evento e;
    e.Calificador = f.Calificador;
    e.CodEvento = f.CodEvento;
    e.Particion = f.Particion;
    e.Zona = f.Zona;
    e.DatosSIA = datosSIA;
    return e;
}

}  // namespace

Veredicto VeredictoSIA(QByteArrayView trama, const ContextoTrama& c) {
    const ResultadoSIA r = ValidaSIA(trama);
    if (r.evento_ok && (!c.ventanaSIA || HoraFijaEnVentana(trama, c.ahora))) {
        QList<Evento> eventos;
        if (!r.pooll)
            eventos += DeCampos({r.Calificador, r.CodEvento, r.Particion, r.Zona});
        return Acepta(trama, c, r.pooll, r.UltimaCuenta, r.UltimaMac, eventos,
                      [&] { return ResumenSIA(trama, r.pooll); }, AckSIA(r));
    }

    QByteArray clave;
    TramaDC09 t;
    const LecturaDC09 lectura = LeeTramaDC09(
        trama, [&](const QByteArray& cuenta) { return clave = c.clave ? c.clave(cuenta) : QByteArray(); }, t);
    const QDateTime ahoraUtc = c.ahora.toUTC();
    const VeredictoDC09 d = AnalizaDC09(lectura, t, c.ventanaSIA, ahoraUtc);
    if (d.respuesta == RespuestaDC09::Ninguna) {
        Veredicto v;
        v.motivo = QStringLiteral("mensaje SIA DC-09 no válido");
        return v;
    }
    if (d.respuesta == RespuestaDC09::ACK) {
        QList<Evento> eventos;
        // SIA data goes with its events as the panel sent it.
        const QByteArray datosSIA = t.id == "SIA-DCS" ? t.datos : QByteArray();
        for (const CamposCID& f : d.eventos)
            eventos += DeCampos(f, datosSIA);
        return Acepta(trama, c, d.pooll, d.Cuenta, d.UltimaMac, eventos, [&] { return ResumenDC09(t, d.pooll); },
                      RespuestaDC09Bytes(RespuestaDC09::ACK, t, clave, ahoraUtc));
    }

    // A sound frame the receiver cannot take: the answer tells the panel at once.
    Veredicto v;
    v.tipo = Veredicto::Tipo::Rechazada;
    const bool nak = d.respuesta == RespuestaDC09::NAK;
    v.respuesta = nak ? Respuesta::NAK : Respuesta::DUH;
    v.motivo = d.motivo;
    v.bytes = RespuestaDC09Bytes(d.respuesta, t, clave, ahoraUtc);
    v.lineas += QStringLiteral("[%1] SIA DC-09 respondido ").arg(c.numero) +
                (nak ? QStringLiteral("NAK") : QStringLiteral("DUH")) + QStringLiteral(" (") +
                TextoVisible(d.motivo) + QStringLiteral("): cuenta ") + TextoVisible(t.cuenta) +
                QStringLiteral("  ") + c.ip + QStringLiteral("  <") +
                TextoVisible(t.cifrada && !t.texto.isEmpty() ? t.texto : trama.toByteArray()) + QStringLiteral(">");
    return v;
}
