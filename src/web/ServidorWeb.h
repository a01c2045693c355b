#pragma once
#include <QAbstractHttpServer>
#include <QHash>
#include <QString>
#include <QTimer>

class FuenteWeb;
class RegistroLog;
class Reloj;
class QTcpServer;
class VigiaWeb;

// The read-only status service: metrics, the state as JSON and one page, on the receiver's own
// event loop. Requests are bounded in size, rate and time, and only allowed addresses are answered.
class ServidorWeb : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr qsizetype MAX_PETICION = 8192;      // request line and headers, bytes
    static constexpr int MAX_CONEXIONES = 16;             // open at once
    static constexpr int PETICIONES_POR_SEGUNDO = 20;     // per address, sustained
    static constexpr int RAFAGA_PETICIONES = 40;          // per address, at once
    static constexpr int ESPERA_PETICION_MS = 10000;      // a started request must be complete by then
    static constexpr int INACTIVIDAD_MS = 30000;          // an idle connection is closed after this
    static constexpr qint64 MAX_POR_ENVIAR = 256 * 1024;  // answers a client leaves unread
    static constexpr int MAX_LINEAS_LOG = 200;

    ServidorWeb(FuenteWeb& fuente, RegistroLog& log, Reloj& reloj, QObject* parent = nullptr);
    ~ServidorWeb() override;

    // Listens on the address and port; "0" as port leaves the service off. A failure is logged
    // once per distinct error and tried again every 5 s.
    void Inicia(const QString& direccion, const QString& puerto, const QString& permitidos);
    void Detiene();
    bool Escuchando() const;
    int PuertoLocal() const;
    int Conexiones() const { return int(vigias.size()); }

    QTimer TimReintento;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    friend class EscuchaWeb;
    friend class VigiaWeb;
    // Refuses a socket with its answer (nullptr), or guards it before the parser sees it.
    VigiaWeb* Acepta(QTcpSocket* socket);
    void TrasElParser(QTcpSocket* socket, VigiaWeb* vigia);
    void RevisaConexiones();
    bool PermiteRitmo(const QString& direccion);
    void RechazoNoPermitido(const QString& direccion);
    void Intenta();

    FuenteWeb& fuente;
    RegistroLog& log;
    Reloj& reloj;
    QTcpServer* escucha = nullptr;
    QString direccion, puerto, permitidos;
    QString errorListen;
    QByteArray politica; // Content-Security-Policy of the page
    QHash<QTcpSocket*, VigiaWeb*> vigias;
    QTimer TimRevision;
    struct Cubeta {
        double fichas;
        quint64 tick;
    };
    QHash<QString, Cubeta> cubetas;
    QHash<QString, quint64> ultimoLogNoPermitido;
};
