#pragma once
#include <QHash>
#include <QString>

class RegistroLog;
class TClientConnection;

// Live identities: the newest connection that proved each communicator's identity. A newer
// connection that proves an identity closes the older one. References are non-owning; a
// connection leaves before it is destroyed.
class Identidades {
public:
    explicit Identidades(RegistroLog& log);

    void CierraConexionesReemplazadas(TClientConnection& Nueva);
    void QuitaIdentidad(TClientConnection& C);
    const QHash<QString, TClientConnection*>& Mapa() const { return MapaIdentidades; }

private:
    // "NTCOM|" + serial, or "SIA|" + account + "|" + MAC; empty when the connection has none.
    static QString ClaveIdentidad(const TClientConnection& c);

    RegistroLog& log;
    QHash<QString, TClientConnection*> MapaIdentidades;
};
