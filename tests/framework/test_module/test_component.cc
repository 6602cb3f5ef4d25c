/*
 * Defines the process-wide observation counters, made on first use, and a creator that always
 * throws.
 */
#include "test_component.h"

#include <stdexcept>

TestObservations& Observations() {
    static TestObservations observations{};
    return observations;
}

IComponent* CreateThrowing() {
    throw std::runtime_error("creator failed");
}
