function test_o2()
  % The second-order plug-ins in the host: first-order results (also with first-order
  % sensitivities) equal the base plug-in's, the second derivatives of the likelihood come as
  % nplist x (nJ - 1), forward and adjoint agree, and they equal central differences of the
  % gradient.
  ref = quorvan_reference();
  t = ref.times; nt = numel(t);
  p = [1 1 1]; k = [1 1 1 1];
  d = KirvoData(); d.Y = ref.y{1} + 0.1; d.Y(3) = NaN; d.Sigma_Y = ones(nt, 1);
  d.Z = zeros(10, 0); d.Sigma_Z = zeros(10, 0);
  o = KirvoOptions(); o.rtol = 1e-10; o.atol = 1e-12;

  o.sensi = 1;
  base = Quorvan(t, p, k, o, [], [], [], d);
  o.sensi = 2;
  for plugin = {@Quorvan_o2, @Quorvan_logp_o2}
    f = plugin{1}; name = func2str(f);
    o.sensi_meth = 1;
    fwd = f(t, p, k, o, [], [], [], d);
    o.sensi_meth = 2;
    adj = f(t, p, k, o, [], [], [], d);
    check_true(fwd.status == 0 && adj.status == 0, [name ': both methods run']);
    check_true(isequal(size(fwd.x), [nt 32]), [name ': 32 states per time point']);
    check_close(fwd.llh, base.llh, 1e-7, [name ': likelihood equals the base model''s']);
    check_close(fwd.sllh(:), base.sllh(:), 1e-6, [name ': gradient equals the base model''s']);
    check_true(isequal(size(fwd.s2llh), [3 3]), [name ': s2llh is nplist x 3']);
    check_close(adj.s2llh, fwd.s2llh, 1e-5 * max(1, max(abs(fwd.s2llh(:)))), ...
                [name ': adjoint second derivatives equal the forward ones']);
    % first-order sensitivities: the base model's likelihood and gradient, no s2llh
    for meth = 1:2
      o1 = o; o1.sensi = 1; o1.sensi_meth = meth;
      first = f(t, p, k, o1, [], [], [], d);
      what = sprintf('%s, first order, sensi_meth %d', name, meth);
      check_true(first.status == 0 && isempty(first.s2llh), '%s: runs without s2llh', what);
      check_close(first.llh, base.llh, 1e-7, '%s: likelihood equals the base model''s', what);
      check_close(first.sllh(:), base.sllh(:), 1e-6, '%s: gradient equals the base model''s', what);
    end

    % central differences of the base plug-in's gradient
    o1 = o; o1.sensi = 1; o1.sensi_meth = 1;
    fd = zeros(3, 3);
    for j = 1:3
      h = 1e-4 * p(j); pp = p; pm = p; pp(j) += h; pm(j) -= h;
      sp = Quorvan(t, pp, k, o1, [], [], [], d); sm = Quorvan(t, pm, k, o1, [], [], [], d);
      fd(:, j) = (sp.sllh(:) - sm.sllh(:)) / (2 * h);
    end
    check_close(fwd.s2llh, fd, 1e-4 * max(1, max(abs(fd(:)))), ...
                [name ': second derivatives equal differences of the gradient']);
  end
end
