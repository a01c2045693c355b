/*
 * Reads SIA-DCS data blocks into events and turns them into what the monitoring software receives.
 * LeeBloqueSia makes one pass over the block and records, for each event, its code, number and
 * area, its text span (inicio, fin) and a snapshot of the context modifiers. PartesBloqueSia cuts
 * the block text at those spans. PiezasSia converts events that have a Contact ID form, and
 * rebuilds each run of the other events as a block that reads correctly on its own before cutting
 * it. The code table comes from a compiled-in text, and it and its lookup index are each built
 * once, on first use.
 */
#include "sia/SiaDcs.h"

#include <QHash>

namespace {

bool EsDigito(char c) { return c >= '0' && c <= '9'; }
bool EsMayuscula(char c) { return c >= 'A' && c <= 'Z'; }
bool EsMinuscula(char c) { return c >= 'a' && c <= 'z'; }

// Modifiers that hold for every event after them, until changed; the others belong to the
// event that follows them.
bool EsContexto(QByteArrayView m) { return m == "ri" || m == "ti" || m == "da"; }

// Block text pulled in at compile time. Each row has four fields separated by ';', and lines
// starting with '#' are comments.
constexpr const char kTablaCsv[] =
#include "sia/CodigosSia.inc"
    ;

// Lines that do not split into exactly four fields are dropped without notice. Only the first
// character of the qualifier field is kept, and an empty field becomes '\0'.
QList<FilaCodigoSia> LeeTabla() {
    QList<FilaCodigoSia> filas;
    for (const QByteArray& linea : QByteArray(kTablaCsv).split('\n')) {
        if (linea.isEmpty() || linea.startsWith('#'))
            continue;
        const QList<QByteArray> c = linea.split(';');
        if (c.size() != 4)
            continue;
        filas.append({c[0], c[1], c[2].isEmpty() ? '\0' : c[2][0], c[3]});
    }
    return filas;
}

// A number that fits `digitos` decimal digits, written with exactly that many; nullopt otherwise.
std::optional<QString> Ancho(QByteArrayView numero, int digitos, int maximo) {
    // An empty number pads to all zeros, for example "000" for three digits. Otherwise "7" with 3
    // digits gives "007", and "1000" with a maximum of 999 gives nullopt.
    if (numero.isEmpty())
        return QString(digitos, QLatin1Char('0'));
    bool ok = false;
    const int v = numero.toByteArray().toInt(&ok);
    if (!ok || v > maximo)
        return std::nullopt;
    return QStringLiteral("%1").arg(v, digitos, 10, QLatin1Char('0'));
}

}  // namespace

const QList<FilaCodigoSia>& TablaCodigosSia() {
    // A function-local static, so the table is parsed once on the first call and shared after
    // that.
    static const QList<FilaCodigoSia> tabla = LeeTabla();
    return tabla;
}

std::optional<std::pair<char, QByteArray>> CodigoSiaACid(QByteArrayView sia) {
    // Only rows with a qualifier are indexed. If a code appears twice, insert replaces the earlier
    // entry, so the later row wins.
    static const QHash<QByteArray, std::pair<char, QByteArray>> indice = [] {
        QHash<QByteArray, std::pair<char, QByteArray>> h;
        for (const FilaCodigoSia& f : TablaCodigosSia())
            if (f.calificador != '\0')
                h.insert(f.codigo, {f.calificador, f.cid});
        return h;
    }();
    const auto it = indice.constFind(sia.toByteArray());
    if (it == indice.cend())
        return std::nullopt;
    return *it;
}

std::optional<CamposCID> EventoSiaACid(const EventoSia& e) {
    const auto cid = CodigoSiaACid(e.codigo);
    if (!cid)
        return std::nullopt;
    // A missing zone number or "ri" area becomes zero ("000" or "00") rather than a failure.
    const auto zona = Ancho(e.numero, 3, 999);
    const auto grupo = Ancho(e.area, 2, 99);
    if (!zona || !grupo)
        return std::nullopt;
    return CamposCID{QString(QLatin1Char(cid->first)), QString::fromLatin1(cid->second), *grupo, *zona};
}

std::optional<BloqueSia> LeeBloqueSia(QByteArrayView d) {
    BloqueSia b;
    const qsizetype n = d.size();
    qsizetype i = 0;
    // "N" opens the block unless it starts a code of its own ("NL01").
    if (n > 1 && d[0] == 'N' &&
        (EsMinuscula(d[1]) || d[1] == '/' || (n > 2 && EsMayuscula(d[1]) && EsMayuscula(d[2])))) {
        b.nuevo = true;
        i = 1;
    }
    // Each context modifier appears once, in the order it first appeared. A later value overwrites
    // it in place.
    QList<std::pair<QByteArray, QByteArray>> contexto;
    qsizetype pendiente = -1;  // start of modifiers waiting for their event
    const auto Contexto = [&] {
        QByteArray t;
        for (const auto& [m, v] : contexto)
            t += m + v + '/';
        return t;
    };
    // Characters up to the next record, event or separator.
    const auto Hasta = [&](auto para) {
        while (i < n && !para(d[i]))
            ++i;
    };

    while (i < n) {
        const char c = d[i];
        if (c == '/') {
            ++i;
            continue;
        }
        // A record not opening new events stretches the last event's span up to the next '|'. When
        // modifiers are pending or no event exists yet, the record instead marks where the next
        // event's text begins.
        if (c == '|') {
            // "|N..." opens another record of events; any other record ("|A" text) is the
            // preceding event's.
            const qsizetype barra = i++;
            if (i < n && d[i] == 'N' && i + 1 < n && (EsMinuscula(d[i + 1]) || d[i + 1] == '/' ||
                                                      (i + 2 < n && EsMayuscula(d[i + 1]) && EsMayuscula(d[i + 2])))) {
                ++i;
                continue;
            }
            Hasta([](char x) { return x == '|'; });
            if (!b.eventos.isEmpty() && pendiente < 0)
                b.eventos.last().fin = i;
            else if (pendiente < 0)
                pendiente = barra;
            continue;
        }
        // The modifier value runs up to the next upper-case letter, '/', '|' or '^'. In
        // "ti10:30/BR001" the value is "10:30".
        if (i + 1 < n && EsMinuscula(c) && EsMinuscula(d[i + 1])) {
            const qsizetype inicio = i;
            const QByteArray nombre = d.sliced(i, 2).toByteArray();
            i += 2;
            const qsizetype valor = i;
            Hasta([](char x) { return EsMayuscula(x) || x == '/' || x == '|' || x == '^'; });
            const QByteArray v = d.sliced(valor, i - valor).toByteArray();
            // An "ri" with an empty or non-numeric value fails the whole block, because it becomes
            // the area mapped to a Contact ID group.
            if (nombre == "ri" && (v.isEmpty() || !std::all_of(v.begin(), v.end(), EsDigito)))
                return std::nullopt;
            if (EsContexto(nombre)) {
                auto it = std::find_if(contexto.begin(), contexto.end(), [&](const auto& p) { return p.first == nombre; });
                if (it == contexto.end())
                    contexto.append({nombre, v});
                else
                    it->second = v;
            } else if (pendiente < 0) {
                pendiente = inicio;
            }
            continue;
        }
        // The event's span starts at the first pending non-context modifier, if there is one, so
        // that modifier travels with the event. The digits after the code form the number: "BA001"
        // gives "001".
        if (i + 1 < n && EsMayuscula(c) && EsMayuscula(d[i + 1])) {
            EventoSia e;
            e.inicio = pendiente >= 0 ? pendiente : i;
            pendiente = -1;
            e.codigo = d.sliced(i, 2).toByteArray();
            i += 2;
            const qsizetype numero = i;
            Hasta([](char x) { return !EsDigito(x); });
            e.numero = d.sliced(numero, i - numero).toByteArray();
            // A name the panel adds to the code: "^HALL^" or "*"HALL PIR"NM".
            if (i < n && d[i] == '^') {
                ++i;
                Hasta([](char x) { return x == '^'; });
                // An unclosed '^' name fails the block, and so does an unclosed quoted name
                // further down.
                if (i >= n)
                    return std::nullopt;
                ++i;
            }
            if (i < n && d[i] == '*') {
                ++i;
                if (i < n && d[i] == '"') {
                    ++i;
                    Hasta([](char x) { return x == '"'; });
                    if (i >= n)
                        return std::nullopt;
                    ++i;
                }
                for (int k = 0; k < 2 && i < n && EsMayuscula(d[i]); ++k)
                    ++i;
            }
            e.fin = i;
            // The event takes the current "ri" value as its area, plus a snapshot of all context
            // modifiers in force.
            for (const auto& [m, v] : contexto)
                if (m == "ri")
                    e.area = v;
            e.contexto = Contexto();
            b.eventos.append(e);
            continue;
        }
        // Any other character, such as a lone letter or a digit outside an event, makes the block
        // unreadable.
        return std::nullopt;
    }
    if (b.eventos.isEmpty())
        return std::nullopt;
    // Whatever trails the last event travels with it.
    b.eventos.last().fin = n;
    return b;
}

// Packs events into parts greedily. For example, with limit 10, "BA001/BA002/BA003" (spans 0–5,
// 6–11, 12–17) becomes "BA001", "BA002" and "BA003", because adding the next event would make a
// part 11 characters long.
QList<QByteArray> PartesBloqueSia(QByteArrayView bloque, const BloqueSia& b, qsizetype limite) {
    if (bloque.size() <= limite || b.eventos.size() < 2)
        return {bloque.toByteArray()};
    QList<QByteArray> partes;
    const qsizetype total = b.eventos.size();
    qsizetype s = 0;
    while (s < total) {
        // The first part keeps the block's own head; later ones rebuild it from the context.
        const QByteArray cabeza = s == 0 ? QByteArray()
                                         : (b.nuevo ? QByteArray("N") : QByteArray()) + b.eventos[s].contexto;
        const qsizetype desde = s == 0 ? 0 : b.eventos[s].inicio;
        qsizetype e = s;
        // Each part always holds event s, so an event over the limit goes alone and the loop
        // always moves forward.
        while (e + 1 < total && cabeza.size() + (b.eventos[e + 1].fin - desde) <= limite)
            ++e;
        partes.append(cabeza + bloque.sliced(desde, b.eventos[e].fin - desde).toByteArray());
        s = e + 1;
    }
    return partes;
}

QList<PiezaSia> PiezasSia(QByteArrayView bloque, const BloqueSia& b, bool comoCid, qsizetype limite) {
    QList<PiezaSia> piezas;
    if (!comoCid) {
        for (QByteArray& p : PartesBloqueSia(bloque, b, limite))
            piezas.append({std::nullopt, std::move(p)});
        return piezas;
    }
    // A run of events without a Contact ID form, rebuilt as a block of its own and split.
    const auto Tramo = [&](qsizetype desde, qsizetype hasta) {
        if (desde >= hasta)
            return;
        BloqueSia tramo;
        tramo.nuevo = b.nuevo;
        // The run text starts with "N" and the first event's context, so it reads correctly as a
        // block of its own.
        QByteArray texto = (b.nuevo ? QByteArray("N") : QByteArray()) + b.eventos[desde].contexto;
        for (qsizetype k = desde; k < hasta; ++k) {
            if (k > desde) {
                // Context that changed between events of the run is written where it changed.
                const QByteArrayList antes = b.eventos[k - 1].contexto.split('/');
                // The context split on '/' is compared with the previous event's, and only changed
                // items are written. For example, going from "ti10:30/" to "ti10:31/ri2/" appends
                // "ti10:31/ri2/".
                texto += '/';
                for (const QByteArray& m : b.eventos[k].contexto.split('/'))
                    if (!m.isEmpty() && !antes.contains(m))
                        texto += m + '/';
            }
            EventoSia e = b.eventos[k];
            const QByteArray propio = bloque.sliced(e.inicio, e.fin - e.inicio).toByteArray();
            // Spans are rebased onto the new text, because PartesBloqueSia slices `texto`, not the
            // original block.
            e.inicio = texto.size();
            texto += propio;
            e.fin = texto.size();
            tramo.eventos.append(e);
        }
        for (QByteArray& p : PartesBloqueSia(texto, tramo, limite))
            piezas.append({std::nullopt, std::move(p)});
    };
    qsizetype inicioTramo = 0;
    // Each convertible event first flushes the run of events before it, which keeps the pieces in
    // the panel's order.
    for (qsizetype k = 0; k < b.eventos.size(); ++k) {
        const std::optional<CamposCID> cid = EventoSiaACid(b.eventos[k]);
        if (!cid)
            continue;
        Tramo(inicioTramo, k);
        piezas.append({cid, {}});
        inicioTramo = k + 1;
    }
    Tramo(inicioTramo, b.eventos.size());
    return piezas;
}
