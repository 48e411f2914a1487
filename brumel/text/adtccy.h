// adtccy: exact decimal amounts of money. A signed 64-bit count of units of
// the last decimal place and the number of decimal places (the scale, 0-19).
// Sums and differences are exact and widen the scale; products and quotients
// by whole numbers are exact or refused. What cannot be done exactly leaves
// the amount as it was and is recorded in the status word, which can be made
// to raise at once (trapping). Held by the rest of the system only through
// the generic descriptors and handles.
#pragma once

#include "brumel/core/adtaim.h"
#include "brumel/core/adtobj.h"

namespace brm {

// Invariant: scale <= 19. The amount is valid while no status bit from 0x01
// to 0x40 is set; bit 0x80 (trapping) makes every flagging raise 0x80000003
// after the bit is set.
class currency_t : public ordered_t<currency_t> {
public:
    BRM_SELFDESC(tid_currency, virtual)

    static constexpr xword_t st_overflow = 0x01;
    static constexpr xword_t st_underflow = 0x02;
    static constexpr xword_t st_truncation = 0x04;
    static constexpr xword_t st_trapping = 0x80;

    currency_t() = default;
    currency_t(card_t amount, xword_t scale);
    currency_t(card_t whole, card_t fraction, xword_t scale);
    currency_t(const currency_t&) = default;
    currency_t& operator=(const currency_t&) = default;
    virtual ~currency_t() = default;

    static const currency_t& sample();

    card_t getamount() const { return m_amount; }
    xword_t getscale() const { return m_scale; }
    xword_t getstatus() const { return m_status; }
    // These three clear the status, trapping included.
    void setamount(card_t amount);
    void setscale(xword_t scale);
    void setdata(card_t amount, xword_t scale);
    // Whole and fraction at the scale; the status bits already set stay.
    void setdata(card_t whole, card_t fraction, xword_t scale);

    bool iszero() const { return m_amount == 0; }
    bool isvalid() const { return (m_status & error_bits) == 0; }
    bool istrapping() const { return (m_status & st_trapping) != 0; }
    bool hasoverfd() const { return (m_status & st_overflow) != 0; }
    bool hasunderfd() const { return (m_status & st_underflow) != 0; }
    bool hastruncd() const { return (m_status & st_truncation) != 0; }
    void resetstatus() { m_status = 0; }
    void settrapping(bool on);

    currency_t getabs() const;
    double getasfloat() const;
    xword_t getprecision() const { return getrange() - m_scale; }
    static xword_t getrange() { return 19; }

    currency_t& operator+=(const currency_t& other);
    currency_t& operator-=(const currency_t& other);
    currency_t& operator*=(card_t n);
    currency_t& operator/=(card_t n);
    currency_t operator+() const { return *this; }
    currency_t operator-() const;
    currency_t& operator++();
    currency_t& operator--();
    currency_t operator++(int);
    currency_t operator--(int);

    // Validity first (not valid is less), then sign, then value.
    bias_t comparewith(const currency_t& other) const;

protected:
    // 10 to the power n, n at most 18.
    static card_t power10(xword_t n);
    // Decimal digits of |x|; 0 for 0.
    static xword_t norm10(card_t x);
    // Splits off the last n digits: x becomes x / 10^n toward zero, the
    // result is the remainder with x's sign.
    static card_t modulus(card_t& x, xword_t n);
    static bool samesign(card_t a, card_t b) { return (a < 0) == (b < 0); }
    // ORs the bits into the status; raises 0x80000003 when trapping.
    void setflag(xword_t bits);
    // ORs the other's status in; raises 0x80000003 when trapping is then on
    // and this amount is not valid.
    void setflagfrom(const currency_t& other);

private:
    static constexpr xword_t error_bits = 0x7F;

    // Exact sum (sign 1) or difference (sign -1); false on overflow.
    bool addsigned(const currency_t& other, int sign);

    card_t m_amount = 0;
    xword_t m_scale = 4;
    xword_t m_status = 0;
};

currency_t operator+(const currency_t& a, const currency_t& b);
currency_t operator-(const currency_t& a, const currency_t& b);
currency_t operator*(const currency_t& a, card_t n);
currency_t operator*(card_t n, const currency_t& a);
currency_t operator/(const currency_t& a, card_t n);
// The ratio of two amounts as a real number; 0x80000005 when b is 0 or
// either amount is not valid.
double operator/(const currency_t& a, const currency_t& b);

} // namespace brm
