#pragma once
// Errors are values at API seams: a Result holds either a value or an error text.

#include <QString>

#include <utility>
#include <variant>

namespace panoply {

struct Error {
    QString message;
};

template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const QString& error() const { return std::get<1>(v_).message; }

private:
    std::variant<T, Error> v_;
};

struct Done {};
using Status = Result<Done>;

inline Error fail(QString message) {
    return Error{std::move(message)};
}

} // namespace panoply
