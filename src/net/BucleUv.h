#pragma once
#include <QObject>
#include <memory>

class QSocketNotifier;
struct uv_loop_s;

// libuv's loop driven from Qt's: one notifier on the backend descriptor, so open sockets cost
// nothing per turn of the Qt loop.
class BucleUv : public QObject {
    Q_OBJECT
public:
    static BucleUv& global();
    uv_loop_s* loop() { return bucle.get(); }

    // Runs what libuv has ready; ignored while already inside (a modal loop opened from a handler).
    void Atiende();
    // Asks for a run soon; for work started outside libuv's callbacks (closes, writes).
    void Programa();
    bool Dentro() const { return dentro; }

signals:
    // A turn has run everything libuv had ready: work collected during it can be finished.
    void finVuelta();

private:
    BucleUv();
    ~BucleUv() override;
    std::unique_ptr<uv_loop_s> bucle;
    QSocketNotifier* notificador = nullptr;
    bool dentro = false;
    bool programado = false;
};
