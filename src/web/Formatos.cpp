/*
 * Renders one receiver status snapshot (EstadoWeb) in three forms: Prometheus text exposition, a
 * compact JSON object and a full HTML status page. TextoMetricas writes into a Metricas buffer,
 * where each family's HELP/TYPE header comes before its sample lines. JsonEstado maps the same
 * fields into nested objects. PaginaEstado also takes DatosPagina (time, log lines, the account
 * query and its page of rows). It builds the HTML by concatenation, escaping dynamic text through
 * H, and appends a script that refetches the page every 3 s and swaps only the element with id
 * "vivo". The only shared state is the constant stylesheet and script.
 */
#include "web/Formatos.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <cmath>

#include "base/Texto.h"

namespace {
// The exposition format spells not-a-number as NaN. Other values use %g style with up to 15
// significant digits, so 3 gives "3" and 0.25 gives "0.25".
QByteArray Numero(double v) {
    if (std::isnan(v))
        return "NaN";
    return QByteArray::number(v, 'g', 15);
}

// Label values escape backslash, double quote and line feed.
QByteArray Etiqueta(const QString& s) {
    QByteArray b = s.toUtf8();
    // Backslash must be doubled first. If quotes were escaped first, the backslash added before
    // each quote would then be doubled too. For example, a"b becomes a\"b and a line break becomes
    // \n.
    b.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return b;
}

// Accumulates the exposition text in texto. A Familia call must come before the Valor lines that
// share its name, and several Valor lines may follow one header.
class Metricas {
public:
    // Writes the HELP and TYPE lines. Name, type and help go in unescaped, so callers pass fixed
    // literals.
    void Familia(const char* nombre, const char* tipo, const char* ayuda) {
        texto += "# HELP ";
        texto += nombre;
        texto += ' ';
        texto += ayuda;
        texto += "\n# TYPE ";
        texto += nombre;
        texto += ' ';
        texto += tipo;
        texto += '\n';
    }
    // Writes one sample line: name, an optional {key="value",...} block with escaped values and
    // raw keys, a space, then the number. For example, Valor("x", 2, {{"protocolo","ip"}}) gives
    // x{protocolo="ip"} 2.
    void Valor(const char* nombre, double v, const QList<QPair<const char*, QString>>& etiquetas = {}) {
        texto += nombre;
        if (!etiquetas.isEmpty()) {
            texto += '{';
            // The flag puts commas only between pairs, never before the first.
            bool primera = true;
            for (const auto& [clave, valor] : etiquetas) {
                if (!primera)
                    texto += ',';
                primera = false;
                texto += clave;
                texto += "=\"";
                texto += Etiqueta(valor);
                texto += '"';
            }
            texto += '}';
        }
        texto += ' ';
        texto += Numero(v);
        texto += '\n';
    }
    // Shorthand for a family that has exactly one unlabelled sample.
    void Uno(const char* nombre, const char* tipo, const char* ayuda, double v) {
        Familia(nombre, tipo, ayuda);
        Valor(nombre, v);
    }
    QByteArray texto;
};

// The lowercase name serves as the JSON value and also as the CSS class that ESTILO colours.
// Blanca, and any value not listed, falls through to "blanca".
QString NombreLampara(Lampara l) {
    switch (l) {
    case Lampara::Verde:
        return QStringLiteral("verde");
    case Lampara::Lima:
        return QStringLiteral("lima");
    case Lampara::Amarilla:
        return QStringLiteral("amarilla");
    case Lampara::Roja:
        return QStringLiteral("roja");
    case Lampara::Negra:
        return QStringLiteral("negra");
    case Lampara::Blanca:
        break;
    }
    return QStringLiteral("blanca");
}
}

// Families are written in a fixed order. Values are passed as double, and the 64-bit counts are
// cast explicitly.
QByteArray TextoMetricas(const EstadoWeb& e) {
    Metricas m;
    // Reserving up front avoids repeated growth for a typical output. Longer output still grows as
    // needed.
    m.texto.reserve(4096);
    m.Familia("kestavo_info", "gauge", "Version del receptor.");
    // An info-style sample: the value is always 1 and the version travels in the label.
    m.Valor("kestavo_info", 1, {{"version", e.Version}});
    m.Uno("kestavo_en_marcha_segundos", "gauge", "Segundos desde el arranque.", e.SegundosEnMarcha);
    m.Uno("kestavo_servidor_escuchando", "gauge", "1 si el puerto de comunicadores escucha.", e.ServidorEscuchando);
    m.Uno("kestavo_surgard_escuchando", "gauge", "1 si el puerto Surgard escucha.", e.SurgardEscuchando);
    m.Uno("kestavo_base_datos_disponible", "gauge", "1 si la base local Kestavo.db esta abierta.", e.BDDisponible);

    // The header is written even when the map is empty. In that case the family has no samples.
    m.Familia("kestavo_conexiones", "gauge", "Conexiones de comunicadores abiertas, por protocolo.");
    for (const auto& [protocolo, n] : e.ConexionesPorProtocolo)
        m.Valor("kestavo_conexiones", n, {{"protocolo", protocolo}});
    m.Uno("kestavo_conexiones_aceptadas_total", "counter", "Conexiones de comunicadores aceptadas.",
          double(e.ConexionesAceptadas));
    // Each ConteoTramas becomes one sample labelled by protocolo and tipo. The rejected family
    // below uses the same Clase field under the label motivo.
    m.Familia("kestavo_tramas_aceptadas_total", "counter", "Tramas respondidas, por protocolo y tipo.");
    for (const ConteoTramas& t : e.TramasAceptadas)
        m.Valor("kestavo_tramas_aceptadas_total", double(t.Cuenta), {{"protocolo", t.Protocolo}, {"tipo", t.Clase}});
    m.Familia("kestavo_tramas_rechazadas_total", "counter", "Tramas rechazadas, por protocolo y motivo.");
    for (const ConteoTramas& t : e.TramasRechazadas)
        m.Valor("kestavo_tramas_rechazadas_total", double(t.Cuenta), {{"protocolo", t.Protocolo}, {"motivo", t.Clase}});

    m.Uno("kestavo_eventos_guardados_total", "counter", "Eventos guardados en la cola.", double(e.EventosGuardados));
    m.Uno("kestavo_eventos_entregados_total", "counter", "Eventos confirmados (ACK) por el software de monitoreo.",
          double(e.EventosEntregados));
    m.Uno("kestavo_eventos_no_guardados_total", "counter", "Eventos que no se pudieron guardar (no confirmados al equipo).",
          double(e.EventosNoGuardados));
    m.Uno("kestavo_eventos_pendientes", "gauge", "Eventos en cola sin entregar.", e.EventosPendientes);
    m.Uno("kestavo_evento_pendiente_mas_antiguo_segundos", "gauge",
          "Antiguedad del evento pendiente mas antiguo (0 sin pendientes).", e.EdadPendienteMasAntiguo);
    m.Uno("kestavo_cola_capacidad_eventos", "gauge", "Eventos que admite la cola.", e.CapacidadCola);

    m.Uno("kestavo_surgard_cliente_conectado", "gauge", "1 si el software de monitoreo esta conectado.",
          e.SurgardConectado);
    m.Uno("kestavo_surgard_cliente_validado", "gauge", "1 si el cliente Surgard ya confirmo una trama.",
          e.SurgardValidado);
    m.Uno("kestavo_surgard_desde_heartbeat_segundos", "gauge",
          "Segundos desde el ultimo heartbeat confirmado (desde el arranque si ninguno).", e.SegundosDesdeHeartbeat);
    m.Uno("kestavo_surgard_desde_confirmacion_segundos", "gauge",
          "Segundos desde la ultima trama (evento o heartbeat) confirmada con ACK (desde el arranque si ninguna).",
          e.SegundosDesdeConfirmacion);
    m.Uno("kestavo_surgard_fallas_total", "counter", "Tramas Surgard con NAK o sin respuesta a tiempo.",
          double(e.SurgardFallas));
    m.Uno("kestavo_surgard_fallas_seguidas", "gauge", "Fallas seguidas del cliente Surgard actual.",
          e.SurgardFallasSeguidas);

    m.Uno("kestavo_comunicadores_registrados", "gauge", "Comunicadores en el registro.", e.ComunicadoresRegistrados);
    m.Uno("kestavo_comunicadores_conectados", "gauge", "Comunicadores identificados con conexion abierta.",
          e.ComunicadoresConectados);
    m.Uno("kestavo_comunicadores_silenciosos", "gauge", "Comunicadores con evento 700 de supervision enviado.",
          e.ComunicadoresSilenciosos);
    // Estres is a percentage, so 73 becomes 0.73. Unlike the HTML page, no clamping is done here.
    m.Uno("kestavo_carga_estres_ratio", "gauge", "Fraccion del tiempo del hilo en trabajo medido (medidor de carga).",
          e.Estres / 100.0);
    m.Uno("kestavo_memoria_residente_bytes", "gauge", "Memoria residente del proceso.", double(e.MemoriaResidente));
    return m.texto;
}

// Builds the same snapshot as nested JSON plus the display texts, lamp names and settings. 64-bit
// counts are cast to double, so counts above 2^53 would be rounded.
QByteArray JsonEstado(const EstadoWeb& e) {
    QJsonObject o;
    o.insert(QStringLiteral("version"), e.Version);
    o.insert(QStringLiteral("en_marcha_segundos"), e.SegundosEnMarcha);
    o.insert(QStringLiteral("servidor_escuchando"), e.ServidorEscuchando);
    o.insert(QStringLiteral("surgard_escuchando"), e.SurgardEscuchando);
    o.insert(QStringLiteral("base_datos_disponible"), e.BDDisponible);
    QJsonObject conexiones;
    // Protocol names become object keys. Because insert replaces, a repeated name would keep only
    // its last count.
    for (const auto& [protocolo, n] : e.ConexionesPorProtocolo)
        conexiones.insert(protocolo, n);
    o.insert(QStringLiteral("conexiones"), conexiones);
    o.insert(QStringLiteral("conexiones_aceptadas"), double(e.ConexionesAceptadas));
    // Shared by the accepted and rejected lists. clase names the key that holds Clase ("tipo" or
    // "motivo"), matching the metric labels.
    const auto tramas = [](const QList<ConteoTramas>& lista, const QString& clase) {
        QJsonArray a;
        for (const ConteoTramas& t : lista)
            a.append(QJsonObject{{QStringLiteral("protocolo"), t.Protocolo}, {clase, t.Clase},
                                 {QStringLiteral("cuenta"), double(t.Cuenta)}});
        return a;
    };
    o.insert(QStringLiteral("tramas_aceptadas"), tramas(e.TramasAceptadas, QStringLiteral("tipo")));
    o.insert(QStringLiteral("tramas_rechazadas"), tramas(e.TramasRechazadas, QStringLiteral("motivo")));
    o.insert(QStringLiteral("eventos"),
             QJsonObject{{QStringLiteral("guardados"), double(e.EventosGuardados)},
                         {QStringLiteral("entregados"), double(e.EventosEntregados)},
                         {QStringLiteral("no_guardados"), double(e.EventosNoGuardados)},
                         {QStringLiteral("pendientes"), e.EventosPendientes},
                         {QStringLiteral("pendiente_mas_antiguo_segundos"), e.EdadPendienteMasAntiguo},
                         {QStringLiteral("capacidad"), e.CapacidadCola},
                         {QStringLiteral("texto"), e.TextoCola},
                         {QStringLiteral("lampara"), NombreLampara(e.LamparaCola)}});
    o.insert(QStringLiteral("surgard"),
             QJsonObject{{QStringLiteral("cliente_conectado"), e.SurgardConectado},
                         {QStringLiteral("cliente_validado"), e.SurgardValidado},
                         {QStringLiteral("cliente"), e.SurgardCliente},
                         {QStringLiteral("desde_heartbeat_segundos"), e.SegundosDesdeHeartbeat},
                         {QStringLiteral("desde_confirmacion_segundos"), e.SegundosDesdeConfirmacion},
                         {QStringLiteral("fallas"), double(e.SurgardFallas)},
                         {QStringLiteral("fallas_seguidas"), e.SurgardFallasSeguidas},
                         {QStringLiteral("texto"), e.TextoSurgard},
                         {QStringLiteral("detalle"), e.DetalleSurgard},
                         {QStringLiteral("lampara"), NombreLampara(e.LamparaSurgard)}});
    o.insert(QStringLiteral("comunicadores"), QJsonObject{{QStringLiteral("registrados"), e.ComunicadoresRegistrados},
                                                          {QStringLiteral("conectados"), e.ComunicadoresConectados},
                                                          {QStringLiteral("silenciosos"), e.ComunicadoresSilenciosos}});
    o.insert(QStringLiteral("texto_conexiones"), e.TextoConexiones);
    o.insert(QStringLiteral("estres_porcentaje"), e.Estres);
    o.insert(QStringLiteral("memoria_residente_bytes"), double(e.MemoriaResidente));
    QJsonObject ajustes;
    // Each setting becomes a key, and a repeated name keeps its last value.
    for (const auto& [nombre, valor] : e.Ajustes)
        ajustes.insert(nombre, valor);
    o.insert(QStringLiteral("ajustes"), ajustes);
    // Compact output has no indentation or line breaks.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

namespace {
// Escapes &, <, > and ". Every piece of dynamic text passes through here before it is joined into
// the page.
QString H(const QString& s) { return s.toHtmlEscaped(); }

// A log line for the page: control characters made visible, then escaped.
QString LineaVisible(const QString& linea) {
    // Each code below 32, and 127, becomes <XX> in uppercase two-digit hex. A tab becomes <09> and
    // an escape character becomes <1B>. Only then is the whole line escaped, so the brackets show
    // as literal text.
    QString r;
    r.reserve(linea.size());
    for (const QChar c : linea) {
        if (c.unicode() < 32 || c.unicode() == 127)
            r += QStringLiteral("<%1>").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            r += c;
    }
    return H(r);
}

// An empty span. Its class carries the lamp name, and ESTILO draws it as a coloured circle.
QString Foco(Lampara l) { return QStringLiteral("<span class=\"foco %1\"></span>").arg(NombreLampara(l)); }

// Rebuilds the page query and keeps the current filter, which is omitted when empty. The query is
// fully URL-encoded, then HTML-escaped for use inside an href. Order Cuenta, ascending, page 2, no
// filter gives /?orden=Cuenta&dir=asc&pagina=2, with & written as &amp;.
QString Enlace(const PeticionCuentas& c, const QString& orden, bool desc, int pagina) {
    QUrlQuery q;
    if (!c.Filtro.isEmpty())
        q.addQueryItem(QStringLiteral("filtro"), c.Filtro);
    q.addQueryItem(QStringLiteral("orden"), orden);
    q.addQueryItem(QStringLiteral("dir"), desc ? QStringLiteral("desc") : QStringLiteral("asc"));
    q.addQueryItem(QStringLiteral("pagina"), QString::number(pagina));
    return H(QStringLiteral("/?") + q.toString(QUrl::FullyEncoded));
}

// Name and value are escaped but id is inserted raw, so callers pass only fixed ids.
QString Fila(const QString& nombre, const QString& valor, const QString& id = {}) {
    return QStringLiteral("<tr><th>") + H(nombre) + QStringLiteral("</th><td") +
           (id.isEmpty() ? QString() : QStringLiteral(" id=\"") + id + QLatin1Char('"')) + QLatin1Char('>') + H(valor) +
           QStringLiteral("</td></tr>");
}

// Truncates to whole seconds. Under 120 it shows seconds, under 7200 whole minutes, otherwise
// hours plus leftover minutes. 119.9 gives "119 s", 150 gives "2 min", and 7384 gives "2 h 3 min"
// (7384/3600=2, 123%60=3).
QString Segundos(double s) {
    const qint64 t = qint64(s);
    if (t < 120)
        return QStringLiteral("%1 s").arg(t);
    if (t < 7200)
        return QStringLiteral("%1 min").arg(t / 60);
    return QStringLiteral("%1 h %2 min").arg(t / 3600).arg(t / 60 % 60);
}

// The scanner block is 5.5% wide and slides from left 0 to 94.5%, so it just reaches the right
// edge. It is red and animated only when the kitt element also has class activo.
const char ESTILO[] =
    "body{font-family:sans-serif;margin:0;background:#f0f0f0;color:#000}"
    "header{background:#fff;padding:8px 16px;border-bottom:1px solid #999}"
    "header h1{margin:0;font-size:20px;display:inline}header span{margin-left:16px;color:#333}"
    ".kitt{height:7px;background:#000;position:relative;overflow:hidden;margin-top:6px}"
    ".kitt i{position:absolute;top:0;height:7px;width:5.5%;background:#500}"
    ".kitt.activo i{background:#f00;animation:barre 2.5s linear infinite alternate}"
    "@keyframes barre{from{left:0}to{left:94.5%}}"
    "main{padding:8px 16px}section{background:#fff;border:1px solid #bbb;margin:8px 0;padding:8px}"
    "h2{font-size:16px;margin:0 0 6px 0;color:#00008b}"
    ".foco{display:inline-block;width:14px;height:14px;border-radius:50%;border:1px solid #555;"
    "vertical-align:middle;margin-right:6px}"
    ".verde{background:#008000}.lima{background:#0f0}.amarilla{background:#ff0}.roja{background:#f00}"
    ".negra{background:#000}.blanca{background:#fff}"
    ".lamparas div{margin:4px 0}.cifras th{text-align:left;font-weight:normal;padding-right:12px}"
    ".estres{display:inline-block;width:160px;height:12px;background:#202020;border:1px solid gray;vertical-align:middle}"
    ".estres b{display:block;height:12px}"
    "pre{background:#000;color:#0f0;padding:6px;max-height:260px;overflow:auto;font-size:12px;white-space:pre-wrap}"
    "table.grid{border-collapse:collapse;font-size:13px}table.grid th,table.grid td{border:1px solid #aaa;padding:2px 6px}"
    "table.grid th a{color:#000}.registros{color:#00f;font-weight:bold;font-style:italic}"
    ".paginas a,.paginas span{margin-right:10px}";

// Every 3 s the live part of the page is replaced by a fresh copy, unless the filter is being typed.
const QByteArray GUION = QByteArrayLiteral(
    "function baja(){var l=document.getElementById('log');if(l)l.scrollTop=l.scrollHeight}baja();"
    "setInterval(function(){var f=document.getElementById('filtro');if(f&&f===document.activeElement)return;"
    "fetch(location.href,{cache:'no-store'}).then(function(r){return r.ok?r.text():null}).then(function(t){"
    "if(!t)return;var d=new DOMParser().parseFromString(t,'text/html');var n=d.getElementById('vivo');"
    "var v=document.getElementById('vivo');if(n&&v){v.replaceWith(n);baja()}}).catch(function(){})},3000);");
}

// Exposes the same script bytes, for example so they can be served on their own. The reference is
// to a static object.
const QByteArray& GuionPagina() { return GUION; }

// The script is placed after the "vivo" div, not inside it. When the refresh swaps "vivo", the
// script is therefore neither duplicated nor run again.
QByteArray PaginaEstado(const EstadoWeb& e, const DatosPagina& d) {
    QString h;
    // Reserves room for a typical page so the many appends rarely reallocate.
    h.reserve(32768);
    h += QStringLiteral("<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\">"
                        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                        "<title>Kestavo - Estado del receptor</title><style>") +
         QLatin1String(ESTILO) + QStringLiteral("</style></head><body>");
    // Adding class activo to the kitt div is what starts the CSS animation.
    h += QStringLiteral("<div id=\"vivo\"><header><h1>Kestavo</h1><span>Versión ") + H(e.Version) +
         QStringLiteral("</span><span id=\"hora\">") + H(d.Hora) + QStringLiteral("</span><span>En marcha ") +
         H(Segundos(e.SegundosEnMarcha)) + QStringLiteral("</span><div class=\"kitt") +
         (e.Activo ? QStringLiteral(" activo") : QString()) + QStringLiteral("\"><i></i></div></header><main>");

    h += QStringLiteral("<section class=\"lamparas\"><h2>Estado</h2>");
    // The server lamp is derived only from the listening flag: green when listening, red
    // otherwise.
    h += QStringLiteral("<div id=\"lampara-servidor\">") + Foco(e.ServidorEscuchando ? Lampara::Verde : Lampara::Roja) +
         QStringLiteral("Servidor: ") + (e.ServidorEscuchando ? QStringLiteral("escuchando") : QStringLiteral("detenido")) +
         QStringLiteral(" &mdash; <span id=\"conexiones\">") + H(e.TextoConexiones) + QStringLiteral("</span></div>");
    h += QStringLiteral("<div id=\"lampara-bd\">") + Foco(e.BDDisponible ? Lampara::Verde : Lampara::Roja) +
         QStringLiteral("Base de datos local: ") +
         (e.BDDisponible ? QStringLiteral("disponible") : QStringLiteral("no disponible")) + QStringLiteral("</div>");
    h += QStringLiteral("<div id=\"lampara-cola\">") + Foco(e.LamparaCola) + QStringLiteral("<span id=\"cola\">") +
         H(e.TextoCola) + QStringLiteral("</span></div>");
    h += QStringLiteral("<div id=\"lampara-surgard\">") + Foco(e.LamparaSurgard) + QStringLiteral("Surgard: <span id=\"surgard\">") +
         H(e.TextoSurgard) + QStringLiteral("</span> &mdash; <span id=\"surgard-detalle\">") + H(e.DetalleSurgard) +
         QStringLiteral("</span></div>");
    // The index is chosen by the level computed below, so the table needs exactly three colours.
    static const char* const COLORES_ESTRES[] = {"#0f0", "#ff0", "#f00"};
    const int estres = qBound(0, e.Estres, 100);
    // After clamping to 0..100: 0–50 is green, 51–90 yellow, 91–100 red. A value of 95 draws a red
    // bar 95% wide. Both %1 markers in the template receive the same number.
    const int nivel = estres >= 91 ? 2 : estres >= 51 ? 1 : 0;
    h += QStringLiteral("<div>Estrés del programa: <span class=\"estres\"><b style=\"width:%1%;background:%2\"></b></span> "
                        "<span id=\"estres\">%1%</span></div></section>")
             .arg(estres)
             .arg(QLatin1String(COLORES_ESTRES[nivel]));

    // The page shows only totals summed over every protocol and class. The metrics and JSON keep
    // the breakdown.
    quint64 aceptadas = 0, rechazadas = 0;
    for (const ConteoTramas& t : e.TramasAceptadas)
        aceptadas += t.Cuenta;
    for (const ConteoTramas& t : e.TramasRechazadas)
        rechazadas += t.Cuenta;
    h += QStringLiteral("<section><h2>Contadores</h2><table class=\"cifras\">");
    h += Fila(QStringLiteral("Conexiones aceptadas"), QString::number(e.ConexionesAceptadas));
    h += Fila(QStringLiteral("Tramas aceptadas"), QString::number(aceptadas), QStringLiteral("tramas-aceptadas"));
    h += Fila(QStringLiteral("Tramas rechazadas"), QString::number(rechazadas), QStringLiteral("tramas-rechazadas"));
    h += Fila(QStringLiteral("Eventos guardados"), QString::number(e.EventosGuardados), QStringLiteral("eventos-guardados"));
    h += Fila(QStringLiteral("Eventos entregados"), QString::number(e.EventosEntregados), QStringLiteral("eventos-entregados"));
    h += Fila(QStringLiteral("Eventos pendientes"), QStringLiteral("%1 de %2").arg(e.EventosPendientes).arg(e.CapacidadCola),
              QStringLiteral("eventos-pendientes"));
    // The age is meaningful only while something is pending, so an empty queue shows "--".
    h += Fila(QStringLiteral("Pendiente más antiguo"),
              e.EventosPendientes > 0 ? Segundos(e.EdadPendienteMasAntiguo) : QStringLiteral("--"));
    h += Fila(QStringLiteral("Comunicadores registrados"), QString::number(e.ComunicadoresRegistrados),
              QStringLiteral("registrados"));
    h += Fila(QStringLiteral("Comunicadores conectados"), QString::number(e.ComunicadoresConectados),
              QStringLiteral("conectados"));
    h += Fila(QStringLiteral("Comunicadores silenciosos (700 enviado)"), QString::number(e.ComunicadoresSilenciosos),
              QStringLiteral("silenciosos"));
    // The client's name is followed by "(validado)" once it has confirmed a frame, otherwise "(a
    // prueba)". Fila escapes the combined text.
    h += Fila(QStringLiteral("Cliente Surgard"),
              e.SurgardConectado ? e.SurgardCliente + (e.SurgardValidado ? QStringLiteral(" (validado)")
                                                                         : QStringLiteral(" (a prueba)"))
                                 : QStringLiteral("sin cliente"),
              QStringLiteral("cliente-surgard"));
    h += Fila(QStringLiteral("Desde el último heartbeat confirmado"), Segundos(e.SegundosDesdeHeartbeat));
    h += Fila(QStringLiteral("Fallas Surgard"), QString::number(e.SurgardFallas));
    // Bytes to MiB with one decimal: 3670016 gives "3.5 MiB".
    h += Fila(QStringLiteral("Memoria residente"), QStringLiteral("%1 MiB").arg(double(e.MemoriaResidente) / 1048576.0, 0, 'f', 1));
    h += QStringLiteral("</table></section>");

    h += QStringLiteral("<section><h2>Registro</h2><pre id=\"log\">");
    // Each log line is made visible and escaped, one per line. The script scrolls this pre to its
    // bottom after every refresh.
    for (const QString& l : d.Lineas)
        h += LineaVisible(l) + QLatin1Char('\n');
    h += QStringLiteral("</pre></section>");

    h += QStringLiteral("<section id=\"clientes\"><h2>Clientes Registrados</h2>");
    const PaginaCuentas& p = d.Cuentas;
    // Current order and direction go as hidden fields so filtering keeps the sort. No page field
    // is sent.
    h += QStringLiteral("<form method=\"get\" action=\"/\">"
                        "<label for=\"filtro\">Filtrar por cuenta o serie: </label>"
                        "<input id=\"filtro\" name=\"filtro\" maxlength=\"40\" value=\"") +
         H(d.Consulta.Filtro) + QStringLiteral("\"><input type=\"hidden\" name=\"orden\" value=\"") + H(p.Orden) +
         QStringLiteral("\"><input type=\"hidden\" name=\"dir\" value=\"") +
         (p.Descendente ? QStringLiteral("desc") : QStringLiteral("asc")) +
         QStringLiteral("\"> <button type=\"submit\">Filtrar</button></form>");
    // When ErrorCuentas is set, its text replaces the count, the table and the pager.
    if (!d.ErrorCuentas.isEmpty()) {
        h += QStringLiteral("<p class=\"registros\">") + H(d.ErrorCuentas) + QStringLiteral("</p>");
    } else {
        h += QStringLiteral("<p class=\"registros\" id=\"registros\">Registros: ") + QString::number(p.Total) +
             QStringLiteral("</p><table class=\"grid\"><thead><tr>");
        // Indexed by column position, so it must list a title for every entry of
        // PeticionCuentas::Columnas(), in the same order.
        static const char* const TITULOS[] = {"No.", "Protocolo", "Serie / MAC", "Cuenta", "Fecha", "Hora",
                                              "Activo", "Ip", "Puerto", "Soket", "700 enviado (1=Si)"};
        const QStringList& columnas = PeticionCuentas::Columnas();
        for (int i = 0; i < columnas.size(); ++i) {
            const bool actual = columnas.at(i) == p.Orden;
            // Clicking the current sort column flips the direction, while any other column links
            // ascending. Every header link goes to page 1. Sorted by Cuenta ascending, the Cuenta
            // link carries dir=desc, and ▲ or ▼ marks the active column.
            const bool desc = actual && !p.Descendente;
            h += QStringLiteral("<th><a href=\"") + Enlace(d.Consulta, columnas.at(i), desc, 1) + QStringLiteral("\">") +
                 H(QString::fromUtf8(TITULOS[i])) +
                 (actual ? (p.Descendente ? QStringLiteral(" &#9660;") : QStringLiteral(" &#9650;")) : QString()) +
                 QStringLiteral("</a></th>");
        }
        h += QStringLiteral("</tr></thead><tbody>");
        // Text fields are escaped. Numeric fields are formatted directly.
        for (const FilaCuenta& f : p.Filas) {
            h += QStringLiteral("<tr><td>") + QString::number(f.No) + QStringLiteral("</td><td>") + H(f.Protocolo) +
                 QStringLiteral("</td><td>") + H(f.Serie) + QStringLiteral("</td><td>") + H(f.Cuenta) +
                 QStringLiteral("</td><td>") + H(f.FechaCom) + QStringLiteral("</td><td>") + H(f.HoraCom) +
                 QStringLiteral("</td><td>") + H(f.Activo) + QStringLiteral("</td><td>") + H(f.IP) +
                 QStringLiteral("</td><td>") + QString::number(f.Puerto) + QStringLiteral("</td><td>") +
                 QString::number(f.SocketID) + QStringLiteral("</td><td>") + QString::number(f.Desconectado) +
                 QStringLiteral("</td></tr>");
        }
        h += QStringLiteral("</tbody></table><p class=\"paginas\">");
        // The previous link appears only past page 1 and the next link only before the last page.
        // Both keep the current filter, order and direction.
        if (p.Pagina > 1)
            h += QStringLiteral("<a id=\"anterior\" href=\"") + Enlace(d.Consulta, p.Orden, p.Descendente, p.Pagina - 1) +
                 QStringLiteral("\">&laquo; Anterior</a>");
        h += QStringLiteral("<span id=\"pagina\">Página %1 de %2</span>").arg(p.Pagina).arg(p.Paginas);
        if (p.Pagina < p.Paginas)
            h += QStringLiteral("<a id=\"siguiente\" href=\"") + Enlace(d.Consulta, p.Orden, p.Descendente, p.Pagina + 1) +
                 QStringLiteral("\">Siguiente &raquo;</a>");
        h += QStringLiteral("</p>");
    }
    h += QStringLiteral("</section></main></div>");

    // GUION is converted as Latin-1 text.
    h += QStringLiteral("<script>") + QString::fromLatin1(GUION) + QStringLiteral("</script></body></html>");
    // Encoded as UTF-8 to match the charset declared in the head.
    return h.toUtf8();
}
