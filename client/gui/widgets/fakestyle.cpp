/*
 * Overrides three drawing calls with empty bodies; QProxyStyle passes other style requests on to
 * the base style.
 */
#include "widgets/fakestyle.h"

void FakeStyle::drawPrimitive(PrimitiveElement, const QStyleOption*, QPainter*, const QWidget*) const {}

void FakeStyle::drawControl(ControlElement, const QStyleOption*, QPainter*, const QWidget*) const {}

void FakeStyle::drawComplexControl(ComplexControl, const QStyleOptionComplex*, QPainter*, const QWidget*) const {}
