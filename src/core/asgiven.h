// asgiven.h: a list, set or numeric list that a built-in reads as it was
// given, while the language it calls may change it in place.
// Included through All.h (DefFun.h).
#pragma once

// A store changes a list or set in place (L[2] := x), so a built-in that
// reads one while it calls the language between its reads (an ordering, a
// key, a procedure zipped or summed over it, a method of its elements)
// would meet elements that were never in the list it was given.  Such a
// built-in holds what it reads (the sequence of a list or set, a numeric
// list, a structure, or a list or set whole) in a variable of its own
// that an AsGiven holds: the first procedure body, built-in or statement
// that begins while it is held (LanguageBegins, eval/eval.h) puts a copy
// there, of the spine alone (the elements are shared), and the built-in
// reads on in the copy, which nothing else can reach.  A built-in that
// calls nothing copies nothing.  The copy is made inside the built-in's statement, whose
// generation keeps it (and through it the elements); the holders form a
// stack on the machine stack, left however the built-in ends.
class AsGiven {
  public:
    explicit AsGiven(ALGEB &held) : held_(held), below_(Top) {
        Top = this;
        Uncopied = this;
    }
    ~AsGiven() {
        Top = below_;
        if (Uncopied == this) Uncopied = below_ != nullptr && !below_->copied_ ? below_ : nullptr;
    }
    AsGiven(const AsGiven &) = delete;
    AsGiven &operator=(const AsGiven &) = delete;

    // Copies every held sequence not copied yet: the innermost one not
    // copied and those below it, down to the first already copied (a copy
    // is made for all held at once, so every one below that one is a copy).
    static void CopyHeld();
    static AsGiven *Uncopied;  // the innermost holder not copied yet, or nullptr

  private:
    static AsGiven *Top;
    ALGEB &held_;
    AsGiven *below_;
    bool copied_ = false;
};
