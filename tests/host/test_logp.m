function test_logp()
  % Both plug-ins in one session each simulate their own model: the variant's input starts at
  % t = 1e-9 instead of the start time, and otherwise the two agree.
  ref = quorvan_reference();
  t = ref.times; nt = numel(t);
  o = KirvoOptions(); o.sensi = 1; o.rtol = 1e-10; o.atol = 1e-12;
  d = KirvoData(); d.Y = ref.y{1} + 0.1; d.Sigma_Y = ones(nt, 1); d.Z = zeros(10, 0); d.Sigma_Z = zeros(10, 0);

  base = Quorvan(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
  logp = Quorvan_logp(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
  again = Quorvan(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
  check_true(base.status == 0 && logp.status == 0, 'both run');
  check_close(logp.y, ref.y{1}, 1e-6, 'from t = 0 the variant follows the base model');
  check_close(logp.sy, base.sy, 1e-5, 'and so do its sensitivities');
  check_close(logp.llh, base.llh, 1e-6, 'and its likelihood');
  check_true(isequal(again.y, base.y) && isequal(again.sllh, base.sllh), ...
             'the base plug-in is unchanged after the variant ran');

  % Starting at t = -1 the base model's input is on at once, the variant's only after 1e-9.
  o.tstart = -1;
  base = Quorvan(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
  logp = Quorvan_logp(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
  check_close(base.y(1), ref.y{1}(3), 1e-6, 'base from t = -1: y(0) is the reference y(1)');
  check_close(logp.y(1), 0, 1e-9, 'variant from t = -1: nothing has moved at t = 0');
  check_close(logp.x(1, :), [0 0 0 1 1 1 1 1], 1e-9, 'variant from t = -1: x(0) = x0');
  check_close(logp.y(2:end), ref.y{1}(2:end), 1e-5, 'variant from t = -1 later follows the reference');
end
