/*
 * Runs libuv's loop from inside Qt's loop. A Qt socket notifier watches libuv's backend
 * descriptor, and each activation calls Atiende. Atiende runs libuv without blocking until nothing
 * more is ready, then emits finVuelta. Programa queues one such run for work that was started
 * outside libuv's callbacks.
 */
#include "net/BucleUv.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <uv.h>

BucleUv& BucleUv::global() {
    static BucleUv* b = new BucleUv; // lives until the process ends: handles may still be closing
    return *b;
}

BucleUv::BucleUv() : bucle(std::make_unique<uv_loop_t>()) {
    uv_loop_init(bucle.get());
    // The backend descriptor becomes readable when any handle the loop polls has an event, so one
    // notifier covers every socket.
    notificador = new QSocketNotifier(uv_backend_fd(bucle.get()), QSocketNotifier::Read, this);
    connect(notificador, &QSocketNotifier::activated, this, &BucleUv::Atiende);
}

BucleUv::~BucleUv() {
    uv_loop_close(bucle.get());
}

void BucleUv::Atiende() {
    // Cleared first: a run that was queued and is now running no longer blocks a new request.
    programado = false;
    if (dentro)
        return;
    dentro = true;
    // The notifier is disabled during the run. A modal loop opened by a handler then gets no
    // activations that this method would ignore.
    notificador->setEnabled(false);
    // Pending callbacks and closing handles leave a zero timeout: run again until settled.
    int vueltas = 0;
    do {
        uv_run(bucle.get(), UV_RUN_NOWAIT);
    } while (uv_loop_alive(bucle.get()) && uv_backend_timeout(bucle.get()) == 0 && ++vueltas < 64);
    notificador->setEnabled(true);
    dentro = false;
    emit finVuelta();
    // If work is still ready after the cap, another run is queued behind Qt's other events instead
    // of running here.
    if (uv_loop_alive(bucle.get()) && uv_backend_timeout(bucle.get()) == 0)
        Programa();
}

void BucleUv::Programa() {
    if (programado || dentro)
        return;
    programado = true;
    QMetaObject::invokeMethod(this, &BucleUv::Atiende, Qt::QueuedConnection);
}
