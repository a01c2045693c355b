#pragma once
#include <QHash>
#include <QString>

#include "base/CubetaFichas.h"

class RegistroLog;
class Reloj;
class TClientConnection;

// Live identities: the newest connection that proved each communicator's identity. A newer
// connection that proves an identity closes the older one. References are non-owning; a
// connection leaves before it is destroyed. Also the price of a new identity: each source
// address may bring ALTAS_RAFAGA unknown communicators at once, then one per ALTAS_INTERVALO_MS.
class Identidades {
public:
    static constexpr int ALTAS_RAFAGA = 60;
    static constexpr quint64 ALTAS_INTERVALO_MS = 10000;
    // Addresses with a bucket of their own; past it the rest share one.
    static constexpr int ALTAS_DIRECCIONES_MAX = 1024;

    Identidades(RegistroLog& log, Reloj& reloj);

    void CierraConexionesReemplazadas(TClientConnection& Nueva);
    void QuitaIdentidad(TClientConnection& C);
    const QHash<QString, TClientConnection*>& Mapa() const { return MapaIdentidades; }
    // Whether a communicator the registry does not know yet (`clave`, its registry key) may get
    // its row now; takes one of its source's tokens. Without, a budgeted line says so.
    bool PermiteAlta(const QString& clave, const QString& IP);
    int DireccionesConAltas() const { return int(AltasPorDireccion.size()); }

private:
    // "NTCOM|" + serial, or "SIA|" + account + "|" + MAC; empty when the connection has none.
    static QString ClaveIdentidad(const TClientConnection& c);

    RegistroLog& log;
    Reloj& reloj;
    QHash<QString, TClientConnection*> MapaIdentidades;
    // A source's bucket, and the newcomers it kept out since its last one got in: one line when
    // it runs dry, one with the count when it lets one in again.
    struct Altas {
        CubetaFichas cubeta;
        int negadas = 0;
    };
    QHash<QString, Altas> AltasPorDireccion; // by address, an IPv6 one by its /64
    Altas AltasOtras;
};
