/*
 * Keeps the map from identity keys to the newest connection that proved each identity, and a
 * per-source budget for unknown communicators. CierraConexionesReemplazadas runs on a connection
 * whose identity may have changed: it drops any old key, claims the new one and asks an older live
 * holder to close. QuitaIdentidad releases a connection's key when it leaves, but only while the
 * map still points at that connection. PermiteAlta spends one token from the source's token
 * bucket. An IPv6 source counts by its /64, and sources past the cap share one bucket.
 */
#include "server/Identidades.h"

#include <QHostAddress>

#include "base/RegistroLog.h"
#include "base/Reloj.h"
#include "base/Texto.h"
#include "server/TClientConnection.h"

namespace {
// One host may hold a whole IPv6 /64: the prefix counts as one source.
QString FuenteAltas(const QString& ip) {
    // An address that converts to IPv4, an IPv4-mapped IPv6 one included, and any text that does
    // not parse as IPv6, is kept as it was given.
    const QHostAddress a(ip);
    bool v4 = false;
    a.toIPv4Address(&v4);
    if (a.protocol() != QAbstractSocket::IPv6Protocol || v4)
        return ip;
    Q_IPV6ADDR b = a.toIPv6Address();
    // Zeroing the last 8 bytes keeps the 64-bit prefix, so 2001:db8:1:2:a:b:c:d becomes
    // 2001:db8:1:2::/64.
    std::fill(b.c + 8, b.c + 16, quint8(0));
    return QHostAddress(b).toString() + QStringLiteral("/64");
}
}

// A communicator that names itself (NTCOM's identifier) is that name; one that does not is its
// account and MAC together (SIA). Whatever the protocol, the same rule.
QString Identidades::ClaveIdentidad(const TClientConnection& c) {
    // No protocol means the connection was never identified, so it has no key.
    if (c.Protocolo.isEmpty())
        return {};
    // A serial takes precedence: such a connection is keyed by protocol and serial alone, even if
    // it also has an account and MAC.
    if (!c.Serie.isEmpty())
        return c.Protocolo + QLatin1Char('|') + c.Serie;
    if (!c.Cuenta.isEmpty() && !c.MacAddress.isEmpty())
        return c.Protocolo + QLatin1Char('|') + c.Cuenta + QLatin1Char('|') + c.MacAddress;
    // A connection with only an account or only a MAC has no key and is never tracked.
    return {};
}

// The shared bucket for sources past the cap starts at the clock's tick at construction.
Identidades::Identidades(RegistroLog& l, Reloj& r)
    : log(l), reloj(r), AltasOtras{CubetaFichas(ALTAS_RAFAGA, ALTAS_INTERVALO_MS, r.tickMs())} {}

bool Identidades::PermiteAlta(const QString& clave, const QString& IP) {
    const quint64 ahora = reloj.tickMs();
    const QString fuente = FuenteAltas(IP);
    auto it = AltasPorDireccion.find(fuente);
    if (it == AltasPorDireccion.end()) {
        // A full bucket is the same as none: those go first to make room.
        if (AltasPorDireccion.size() >= ALTAS_DIRECCIONES_MAX)
            AltasPorDireccion.removeIf([ahora](auto& e) { return e.value().cubeta.Llena(ahora); });
        // If eviction freed no room, `it` stays at end() and the source draws from AltasOtras
        // below.
        if (AltasPorDireccion.size() < ALTAS_DIRECCIONES_MAX)
            it = AltasPorDireccion.insert(fuente, {CubetaFichas(ALTAS_RAFAGA, ALTAS_INTERVALO_MS, ahora)});
    }
    Altas& a = it != AltasPorDireccion.end() ? *it : AltasOtras;
    const QString clase = QStringLiteral("Comunicadores nuevos no registrados");
    // A granted token resets the denial run. The recovery line reports how many were turned away,
    // under the same log class and source as the denial line.
    if (a.cubeta.Toma(ahora)) {
        if (a.negadas > 0 && log.Limita(clase, fuente))
            log.Log(QStringLiteral("Altas de comunicadores nuevos admitidas otra vez desde %1: %2 no registrado(s) "
                                   "mientras tanto")
                        .arg(fuente)
                        .arg(a.negadas));
        a.negadas = 0;
        return true;
    }
    // Only the first denial of a run writes a line, as negadas goes from 0 to 1; later ones only
    // count. With the constants it reads "más de 60 altas … una cada 10 s".
    if (a.negadas++ == 0 && log.Limita(clase, fuente))
        log.Log(QStringLiteral("Comunicador nuevo no registrado por ahora: ") + TextoVisible(clave) +
                QStringLiteral(" desde ") + IP +
                QStringLiteral(" (más de %1 altas seguidas desde la dirección, luego una cada %2 s)")
                    .arg(ALTAS_RAFAGA)
                    .arg(ALTAS_INTERVALO_MS / 1000));
    return false;
}

void Identidades::CierraConexionesReemplazadas(TClientConnection& Nueva) {
    const QString clave = ClaveIdentidad(Nueva);
    // A connection that already holds this exact key returns at once, so repeated frames of one
    // identity cost one comparison.
    if (clave.isEmpty() || Nueva.IdentidadRevisada == clave)
        return;
    // A changed key first releases the old entry, if the map still points here.
    if (!Nueva.IdentidadRevisada.isEmpty())
        QuitaIdentidad(Nueva);
    Nueva.IdentidadRevisada = clave;
    try {
        const auto it = MapaIdentidades.constFind(clave);
        // A holder that is already closing is not asked again; the key simply moves to the
        // newcomer.
        if (it != MapaIdentidades.constEnd() && *it != &Nueva) {
            TClientConnection& C = **it;
            if (!C.Cerrando && Nueva.OrdenConexion <= C.OrdenConexion) {
                // Never closed in favour of an older connection; checked again at its next frame.
                Nueva.IdentidadRevisada.clear();
                return;
            }
            // A close is asked only while the holder still claims this key. The line is budgeted
            // per class and by the newcomer's address.
            if (!C.Cerrando && C.IdentidadRevisada == clave) {
                // From another address it may be a forger taking a live identity: said as such.
                const bool otra = C.IpCliente != Nueva.IpCliente;
                if (log.Limita(otra ? QStringLiteral("Identidades tomadas desde otra dirección")
                                    : QStringLiteral("Conexiones reemplazadas"),
                               Nueva.IpCliente))
                    log.Log((otra ? QStringLiteral("Identidad tomada desde otra dirección, se cierra la conexión anterior: ")
                                  : QStringLiteral("Conexión reemplazada, se cierra la anterior: ")) +
                            C.IpCliente + C.Identificacion() + C.DatosSocket() + QStringLiteral("  (nueva: ") +
                            Nueva.IpCliente + QStringLiteral(" Socket: ") + QString::number(Nueva.IdSocket) +
                            QLatin1Char(')'));
                C.SolicitaCierre(QStringLiteral("reemplazada por nueva conexión (Socket %1)").arg(Nueva.IdSocket));
            }
        }
        // The newcomer takes the key whether the holder was closed, was already closing, no longer
        // claimed it, or there was none.
        MapaIdentidades.insert(clave, &Nueva);
    } catch (const std::exception& e) {
        log.Log(QStringLiteral("Error cerrando conexiones reemplazadas: ") + QString::fromUtf8(e.what()));
    }
}

void Identidades::QuitaIdentidad(TClientConnection& C) {
    if (C.IdentidadRevisada.isEmpty())
        return;
    const auto it = MapaIdentidades.find(C.IdentidadRevisada);
    // The pointer check keeps a connection that lost its key to a newer one from erasing the newer
    // one's entry.
    if (it != MapaIdentidades.end() && *it == &C)
        MapaIdentidades.erase(it);
}
